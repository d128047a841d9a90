// Query execution over the library tree: the matching tracks, the album rows they make up, the
// artist rows, and the sort of the tracks.

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <set>
#include <span>
#include <tuple>

#include "app.hpp"
#include "query.hpp"

namespace Query {

namespace {

using clock_type = std::chrono::steady_clock;

double since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

using Data::text_index;

// The fields of two track records in their declared order; the path first, bytewise.
int compare_tracks(const Data::track& a, const Data::track& b) {
  if (int c = a.path.compare(b.path)) return c;
  const auto fields = [](const Data::track& t) {
    return std::make_tuple(t.file->size.load(), t.file->time.load(), t.file->age.load(),
                           t.pos.load(), static_cast<int>(t.status.load()));
  };
  const auto fa = fields(a), fb = fields(b);
  return (fb < fa) - (fa < fb);
}

}  // namespace

int compare(const album_key_type& a, const album_key_type& b) noexcept {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (int c = a[i].compare(b[i])) return (c > 0) - (c < 0);
  return 0;
}

album_key_type album_key(Data::album& a) {
  return album_key_([](Data::album& r, Data::attr x) { return Data::album_attr_string(r, x); }, a);
}

album_key_type track_album_key(Data::track& t) {
  return album_key_([](Data::track& r, Data::attr x) { return Data::track_attr_string(r, x); }, t);
}

namespace {

// Which of a folder's tracks a walk visits; Below: none, nor any folder below it.
enum class picked { None, All, Some, Below };

// What a walk learnt of the key filters of a folder's subtree: all of them in one, when it
// accounted for every track in it. With `collect` (the folder above makes its children's
// filters), the filters of the folder's own tracks too, when known.
struct subtree_bits {
  Data::key_filter bits{};
  bool whole = false;  // every track's filter is in bits, or will be once `pending` is cleared
  bool pending = false;  // the folder's own tracks' filters are still to be made
  bool kept = false;  // the folder keeps these bits already
  bool collect = false;
  bool tracks_known = false;  // `tracks` holds those of every track of the folder
  bool tracks_open = false;  // and some of them are all bits: the track kept none
  std::vector<Data::key_filter> tracks;
  void add(const Data::key_filter& f) noexcept {
    for (std::size_t i = 0; i < bits.size(); ++i) bits[i] |= f[i];
  }
};

// Calls f(folder, tracks, some, what, own) for every folder below and at `folder`, in the order
// of iter_dir, with the tracks that pick(tracks, filters, subtree, some, own, given) chose under
// the folder's lock: all of them, or those at the indices it appended to `some` (f gets them as a
// span), or none (f is not called, the array is not taken), or none and no folder below it
// either. Each folder is read under one lock. A folder is read a couple of siblings before it
// is walked: early(tracks, some, what) is then called with what was picked, and soon(tracks,
// some, what) once it is the sibling walked next, so that a walk bound by memory latency asks
// for the picked tracks' memory in stages ahead of need.
// `own` starts as nothing learnt: pick and f say what they learnt of the folder's own tracks
// (pick may take the subtree's kept filter whole), the walk adds what it learnt of the folders
// below, and once a folder's subtree is walked, keep(folder, bits) is called with what it
// learnt of all of it, unless the folder keeps that already.
// Before a folder's children are walked, plan(beneath, children, walked, picks, picks_end, made)
// is given the filters of its children that the folder keeps (null: none): true when it
// appended to `walked` the indices of the only children to walk (the others are passed over, as
// a subtree that lacks the words is), and for the k-th of them to picks_end[k] the end of the
// indices of its tracks it appended to `picks` (pick is given them, as `given`; none: pick
// chooses as for any folder); else the walk reads every child, and when plan gave `made`,
// appends each child's filters to it, and once the children are walked calls
// keep_beneath(folder, children, made).
template <class Pick, class F, class Early, class Soon, class Keep, class Plan, class KeepBeneath>
void iter_track_arrays(Pick&& pick, F&& f, Early&& early, Soon&& soon, Keep&& keep, Plan&& plan,
                       KeepBeneath&& keep_beneath, const Data::dir& folder) {
  struct reading {
    const Data::dir* folder = nullptr;
    Data::dir_array children;  // keeps the array alive while walked; null: none
    Data::track_array tracks;  // null: none picked
    picked what = picked::None;
    std::vector<std::uint32_t> some;
    subtree_bits own;
    Data::children_filters_ptr beneath;  // kept by the folder, when it has children
    std::shared_ptr<Data::children_filters> made;  // by this walk, when plan asked for them
  };
  const auto read = [&pick](const Data::dir& d, reading& r, bool collect,
                            std::span<const std::uint32_t> given) {
    r.folder = &d;
    r.children.reset();
    r.tracks.reset();
    r.some.clear();
    r.own = {};
    r.own.collect = collect;
    r.beneath.reset();
    r.made.reset();
    d.with_contents([&](const Data::dir_array& children, const Data::track_array& tracks,
                        const Data::track_filters& filters, const Data::subtree_filter& subtree,
                        const Data::children_filters_ptr& beneath) {
      r.what = pick(*tracks, filters, subtree, r.some, r.own, given);
      if (r.what == picked::Below) {
        r.what = picked::None;
        return;
      }
      if (!children->empty()) {
        r.children = children;
        r.beneath = beneath;
      }
      if (r.what != picked::None) r.tracks = tracks;
    });
  };
  // A folder's entries among its parent's children's filters: its tracks' own for a folder
  // without children, else one with every bit of its subtree, or all bits where that is not
  // known. Those of a folder whose tracks kept no filters are not made: the walk that makes
  // the tracks' filters (a first search) leaves the children's to the next one.
  const auto add_entries = [](const reading& r, bool whole,
                              std::shared_ptr<Data::children_filters>& made) {
    Data::children_filters& into = *made;
    if (!r.children && r.own.tracks_known) {
      if (!r.own.tracks_open) {
        const std::size_t child = into.ends.size();
        // Many children before may have had no such entries.
        if (child / 64 >= into.tracks_entries.size()) into.tracks_entries.resize(child / 64 + 1);
        into.tracks_entries[child / 64] |= std::uint64_t{1} << (child % 64);
      }
      into.entries.insert(into.entries.end(), r.own.tracks.begin(), r.own.tracks.end());
    } else if (!r.children && r.what != picked::None) {
      made.reset();
      return;
    } else {
      into.entries.push_back(whole ? r.own.bits : Data::track_filters::all_bits);
    }
    into.ends.push_back(static_cast<std::uint32_t>(into.entries.size()));
  };
  // After the folders below it: the folder's own tracks, then what was learnt of its subtree,
  // which the folder above adds to its own.
  const auto visit = [&f, &keep, &keep_beneath, &add_entries](reading& r, reading* above) {
    if (r.what != picked::None)
      f(*r.folder, r.tracks, std::span<const std::uint32_t>(r.some), r.what, r.own);
    if (r.made) keep_beneath(*r.folder, r.children, std::move(r.made));
    const bool whole = r.own.whole && !r.own.pending;
    if (whole && !r.own.kept) keep(*r.folder, r.own.bits);
    if (above) {
      if (above->made) add_entries(r, whole, above->made);
      above->own.add(r.own.bits);
      above->own.whole = above->own.whole && whole;
    }
  };
  // Siblings are read `lead` ahead of the one walked; their arrays are asked for `near` ahead,
  // and their own memory `far` ahead.
  constexpr std::size_t lead = 2, near = 4, far = 8;
  struct frame {
    reading self;
    bool planned = false;
    bool chosen = false;  // only the children at `walked` are walked
    std::vector<std::uint32_t> walked;
    std::vector<std::uint32_t> picks, picks_end;  // of the children walked, when chosen
    std::size_t next = 0;  // the child walked next (of those walked)
    std::size_t read = 0;  // children read so far, the last `lead` + 1 of them in `ring`
    std::array<reading, lead + 1> ring;
  };
  // An explicit stack: folder trees from disk may nest deeply.
  std::vector<frame> stack;
  read(folder, stack.emplace_back().self, false, {});
  while (!stack.empty()) {
    frame& top = stack.back();
    const Data::dir_array& children = top.self.children;
    if (children && !top.planned) {
      top.planned = true;
      top.chosen =
          plan(top.self.beneath, children, top.walked, top.picks, top.picks_end, top.self.made);
      // The children passed over are in the subtree's kept filter, if any.
      if (top.chosen) top.self.own.whole = top.self.own.whole && top.self.own.kept;
    }
    const std::size_t n = !children ? 0 : top.chosen ? top.walked.size() : children->size();
    if (top.next < n) {
      const auto& all = *children;
      const auto sibling = [&all, &top](std::size_t k) -> const Data::dir& {
        return *all[top.chosen ? top.walked[k] : k];
      };
      // The tracks picked for the k-th child walked, if any.
      const auto given = [&top](std::size_t k) -> std::span<const std::uint32_t> {
        if (!top.chosen || k >= top.picks_end.size()) return {};
        const std::uint32_t begin = k == 0 ? 0 : top.picks_end[k - 1];
        return std::span<const std::uint32_t>(top.picks).subspan(begin,
                                                                 top.picks_end[k] - begin);
      };
      // A child whose tracks are picked for it needs only their pointers, not its filters.
      const auto prefetch_arrays = [&](std::size_t k) {
        const std::span<const std::uint32_t> picks = given(k);
        if (picks.empty()) sibling(k).prefetch_filters();
        else sibling(k).prefetch_tracks(picks);
      };
      if (top.next == 0) {
        for (std::size_t i = 0; i < std::min(far, n); ++i) sibling(i).prefetch();
        for (std::size_t i = 0; i < std::min(near, n); ++i) prefetch_arrays(i);
      }
      if (top.next + far < n) sibling(top.next + far).prefetch();
      if (top.next + near < n) prefetch_arrays(top.next + near);
      const bool collect = top.self.made != nullptr;
      for (; top.read < std::min(n, top.next + lead + 1); ++top.read) {
        reading& r = top.ring[top.read % top.ring.size()];
        read(sibling(top.read), r, collect, given(top.read));
        if (r.what != picked::None)
          early(*r.tracks, std::span<const std::uint32_t>(r.some), r.what);
      }
      reading& child = top.ring[top.next++ % top.ring.size()];
      if (top.next < top.read) {
        const reading& after = top.ring[top.next % top.ring.size()];
        if (after.what != picked::None)
          soon(*after.tracks, std::span<const std::uint32_t>(after.some), after.what);
      }
      if (child.children) {
        frame below;
        below.self = std::move(child);
        stack.push_back(std::move(below));  // `top` and `child` are gone
        continue;
      }
      visit(child, &top.self);
      continue;
    }
    frame done = std::move(top);
    stack.pop_back();
    visit(done.self, stack.empty() ? nullptr : &stack.back().self);
  }
}

}  // namespace

void iter_dir(const std::function<void(const std::shared_ptr<Data::track>&)>& f,
              const Data::dir& folder) {
  iter_track_arrays(
      [](const auto& tracks, const Data::track_filters&, const Data::subtree_filter&,
         std::vector<std::uint32_t>&, subtree_bits&, std::span<const std::uint32_t>) {
        return tracks.empty() ? picked::None : picked::All;
      },
      [&f](const Data::dir&, const Data::track_array& tracks, std::span<const std::uint32_t>,
           picked, subtree_bits&) {
        for (const auto& t : *tracks) f(t);
      },
      [](const auto&, std::span<const std::uint32_t>, picked) {},
      [](const auto&, std::span<const std::uint32_t>, picked) {},
      [](const Data::dir&, const Data::key_filter&) {},
      [](const Data::children_filters_ptr&, const Data::dir_array&, std::vector<std::uint32_t>&,
         std::vector<std::uint32_t>&, std::vector<std::uint32_t>&,
         std::shared_ptr<Data::children_filters>&) { return false; },
      [](const Data::dir&, const Data::dir_array&, std::shared_ptr<Data::children_filters>) {},
      folder);
}

std::shared_ptr<Data::album> new_album_of_track(const Data::track& t) {
  auto row = Data::make_album(t.path.str());
  row->file = *t.file;
  row->format = t.format();
  const Data::meta_ptr m = t.meta();
  Audio_file::Meta::meta tags = m ? *m : Audio_file::Meta::meta{};
  tags.track_total = 1;
  row->meta = std::make_shared<const Audio_file::Meta::meta>(std::move(tags));
  return row;
}

namespace {

// The texts that a merge of tag records keeps while they are equal.
constexpr std::array<std::string Audio_file::Meta::meta::*, 6> merged_texts{
    &Audio_file::Meta::meta::artist, &Audio_file::Meta::meta::title,
    &Audio_file::Meta::meta::aartist, &Audio_file::Meta::meta::album,
    &Audio_file::Meta::meta::label, &Audio_file::Meta::meta::country};

// accumulate_format(into, b) in place.
void merge_format(Audio_file::Format::format& into, const Audio_file::Format::format& b) {
  if (into.codec != b.codec) into.codec.clear();
  into.channels = std::min(into.channels, b.channels);
  into.depth = std::min(into.depth, b.depth);
  into.rate = std::min(into.rate, b.rate);
  into.bitrate = std::min(into.bitrate, b.bitrate);
  into.time += b.time;
  into.size += b.size;
}

}  // namespace

Data::artist new_artist(std::string name) { return Data::artist{std::move(name), 1, 1}; }

std::string accumulate_string(const std::string& a, const std::string& b) {
  return a == b ? a : std::string();
}

void accumulate_file(Data::file& into, const Data::file& a, const Data::file& b) {
  into.size = a.size.load() + b.size.load();
  into.time = std::max(a.time.load(), b.time.load());
  into.age = std::max(a.age.load(), b.age.load());
}

Audio_file::Format::format accumulate_format(const Audio_file::Format::format& a,
                                             const Audio_file::Format::format& b) {
  Audio_file::Format::format f = a;
  merge_format(f, b);
  return f;
}

namespace {

// accumulate_meta(into, b) in place, for an `into` that holds only the merged fields; b counts
// as b_tracks tracks.
void merge_meta(Audio_file::Meta::meta& into, const Audio_file::Meta::meta& b, int b_tracks) {
  for (auto field : merged_texts)
    if (into.*field != b.*field) (into.*field).clear();
  into.track_total += b_tracks;
  into.length += b.length;
  into.year = std::max(into.year, b.year);
  into.date_secs = std::max(into.date_secs, b.date_secs);
  into.rating = std::max(into.rating, b.rating);
}

// The fields of m that a merge keeps; the others as a new record has them.
Audio_file::Meta::meta merged_fields(const Audio_file::Meta::meta& m) {
  Audio_file::Meta::meta out;
  for (auto field : merged_texts) out.*field = m.*field;
  out.track_total = m.track_total;
  out.length = m.length;
  out.year = m.year;
  out.date_secs = m.date_secs;
  out.rating = m.rating;
  return out;
}

}  // namespace

Audio_file::Meta::meta accumulate_meta(const Audio_file::Meta::meta& a,
                                       const Audio_file::Meta::meta& b) {
  Audio_file::Meta::meta m = merged_fields(a);
  merge_meta(m, b, b.track_total);
  return m;
}

namespace {

// A sort key by its first sixteen bytes as two numbers (zeros after a shorter key), and the
// number of its text.
struct keyed {
  std::uint64_t head, next;
  std::uint32_t id;
  bool same_head(const keyed& other) const { return head == other.head && next == other.next; }
};

// The working memory of a thread's sorts, kept from one sort to the next: a typical search's
// keys take a hundred KB or so, and memory fresh from the system costs a fault per page at its
// first touch. Let go once grown far past a typical search's.
struct sort_room {
  std::string keys;  // of a column's texts side by side
  std::vector<std::size_t> ends;  // of each text's key in keys
  std::vector<keyed> by_key;
  std::vector<std::uint32_t> rank_of;  // of each text
  std::vector<std::uint64_t> rows, moved;  // the rows' ranks and numbers

  static sort_room& kept() {
    static thread_local sort_room room;
    return room;
  }
  void trim() {
    constexpr std::size_t kept_bytes = std::size_t{1} << 20;
    const auto let_go = [](auto& block) {
      if (block.capacity() * sizeof block[0] > kept_bytes)
        std::decay_t<decltype(block)>().swap(block);
    };
    let_go(keys);
    let_go(ends);
    let_go(by_key);
    let_go(rank_of);
    let_go(rows);
    let_go(moved);
  }
};

// The distinct texts of one sort entry's attribute over the rows, and each row's text by number.
struct entry_texts {
  text_index texts;
  std::vector<std::uint32_t> ids;  // of each row
  std::uint32_t last_id = 0;       // that of the row added last

  // The next row's text.
  void add(std::string_view text) {
    // Rows come a folder at a time: neighbours often share their artist or album.
    if (!ids.empty() && text == texts.text(last_id)) {
      ids.push_back(last_id);
      return;
    }
    bool added;
    ids.push_back(last_id = texts.id_of(text, added));
  }

  // Each row's number replaced by the rank of its key: equal keys have equal ranks, and ranks
  // are in the order of the keys (folded, inverted for descending). Each text is folded once.
  void rank(const std::pair<Data::attr, Data::order>& entry, sort_room& room) {
    // The keys side by side: that of text i ends at ends[i].
    std::string& keys = room.keys;
    std::vector<std::size_t>& ends = room.ends;
    keys.clear();
    ends.resize(texts.size());
    // A sort of more texts than a thread keeps keys of uses the kept ones without adding.
    const bool passing = texts.size() > Data::key_cache_generation;
    for (std::uint32_t id = 0; id < texts.size(); ++id) {
      Data::append_key(entry.first, entry.second, passing, texts.text(id), keys);
      ends[id] = keys.size();
    }
    const auto key = [&](std::uint32_t id) {
      const std::size_t begin = id == 0 ? 0 : ends[id - 1];
      return std::string_view(keys).substr(begin, ends[id] - begin);
    };
    // Keys compare by their first sixteen bytes as two numbers and only where those are equal
    // by all of them: the same order as the bytes'. Sixteen, as the names of many artists and
    // albums begin with the same word.
    std::vector<keyed>& by_key = room.by_key;
    by_key.resize(ends.size());
    for (std::uint32_t id = 0; id < by_key.size(); ++id) {
      const std::string_view k = key(id);
      const auto number = [&k](std::size_t from) {
        std::uint64_t n = 0;
        for (std::size_t i = from; i < from + 8; ++i)
          n = n << 8 | (i < k.size() ? static_cast<unsigned char>(k[i]) : 0u);
        return n;
      };
      by_key[id] = {number(0), number(8), id};
    }
    std::sort(by_key.begin(), by_key.end(), [&key](const keyed& a, const keyed& b) {
      if (a.head != b.head) return a.head < b.head;
      if (a.next != b.next) return a.next < b.next;
      return key(a.id) < key(b.id);
    });
    std::vector<std::uint32_t>& rank_of = room.rank_of;
    rank_of.resize(ends.size());
    std::uint32_t rank = 0;
    for (std::size_t k = 0; k < by_key.size(); ++k) {
      if (k > 0 && (!by_key[k].same_head(by_key[k - 1]) ||
                    key(by_key[k].id) != key(by_key[k - 1].id)))
        ++rank;
      rank_of[by_key[k].id] = rank;
    }
    for (std::uint32_t& id : ids) id = rank_of[id];
    ranks = ends.empty() ? 0 : rank + 1;
  }
  std::uint32_t ranks = 0;  // how many distinct ranks rank() gave
};

}  // namespace

namespace {

// A sort of tracks as they come: each row's texts are taken as the row is added (from the
// display texts its caller reads, or made), and ranked once every row is in.
class track_sort {
 public:
  explicit track_sort(const Data::sorting& s) : sorting_(s), columns_(s.size()), slots_(s.size()) {
    for (std::size_t e = 0; e < s.size(); ++e) {
      slots_[e] = Data::memo_slot_of(s[e].first);
      if (slots_[e]) slots_read_ = std::max(slots_read_, *slots_[e] + 1);
    }
  }

  bool active() const { return !sorting_.empty(); }
  // The memo is read up to this slot.
  std::size_t slots_read() const { return slots_read_; }

  // The next row's cached texts, under its track's lock; add_missing follows, without it.
  void add_cached(const Data::track::memo_views& texts) {
    missing_.clear();
    for (std::size_t e = 0; e < columns_.size(); ++e) {
      if (slots_[e] && !texts[*slots_[e]].empty())
        columns_[e].add(texts[*slots_[e]]);
      else
        missing_.push_back(e);
    }
  }
  // The row's texts that were not cached, as track_attr_string gives them.
  void add_missing(Data::track& t) {
    if (missing_.empty()) return;
    missing_attrs_.clear();
    for (std::size_t e : missing_) missing_attrs_.push_back(sorting_[e].first);
    missing_texts_.resize(missing_.size());
    Data::track_attr_strings(t, missing_attrs_, missing_texts_);
    for (std::size_t k = 0; k < missing_.size(); ++k) columns_[missing_[k]].add(missing_texts_[k]);
  }
  void add(Data::track& t) {
    t.with_memo([this](const Data::track::memo_views& texts) { add_cached(texts); },
                slots_read_);
    add_missing(t);
  }

  // Sorts the tracks whose rows were added, in the order they were added.
  void finish(std::vector<std::shared_ptr<Data::track>>& tracks) {
    if (!active()) return;
    const std::size_t entries = columns_.size(), n = tracks.size();
    // Rows compare by the ranks of their keys, entry by entry, as compare_keys compares the
    // keys.
    unsigned bits = 0;  // that the ranks of every entry take side by side
    sort_room& room = sort_room::kept();
    for (std::size_t e = 0; e < entries; ++e) {
      columns_[e].rank(sorting_[e], room);
      bits += rank_bits(columns_[e]);
    }
    std::vector<std::uint32_t> order(n);
    const unsigned row_bits = n < 2 ? 1u : static_cast<unsigned>(std::bit_width(n - 1));
    if (bits + row_bits <= 64) {
      packed_order(order, tracks, bits, row_bits, room);
    } else {
      ranked_order(order, tracks);
    }
    room.trim();
    std::vector<std::shared_ptr<Data::track>> sorted;
    sorted.reserve(n);
    for (std::uint32_t i : order) sorted.push_back(std::move(tracks[i]));
    tracks = std::move(sorted);
  }

 private:
  // The bits of a column's highest rank.
  static unsigned rank_bits(const entry_texts& column) {
    return column.ranks == 0 ? 0u : static_cast<unsigned>(std::bit_width(column.ranks - 1));
  }

  // Sorts by bits [low, high) of the numbers, keeping the order of those equal there: a pass per
  // digit, each reading and writing the rows in order. Far fewer steps than a sort by
  // comparisons for the thousands of rows of a typical search.
  static void radix_sort(std::vector<std::uint64_t>& rows, std::vector<std::uint64_t>& moved,
                         unsigned low, unsigned high) {
    constexpr unsigned digit_bits = 11;
    constexpr std::uint64_t digit_mask = (std::uint64_t{1} << digit_bits) - 1;
    moved.resize(rows.size());
    std::vector<std::uint32_t> starts(std::size_t{1} << digit_bits);
    for (unsigned shift = low; shift < high; shift += digit_bits) {
      std::fill(starts.begin(), starts.end(), 0u);
      for (const std::uint64_t row : rows) ++starts[row >> shift & digit_mask];
      std::uint32_t start = 0;
      for (std::uint32_t& count : starts) start += std::exchange(count, start);
      for (const std::uint64_t row : rows) moved[starts[row >> shift & digit_mask]++] = row;
      rows.swap(moved);
    }
  }
  // Fewer rows are sorted by comparisons: a radix sort's passes over its digits cost more.
  static constexpr std::size_t radix_rows = 256;

  // The order when every row's ranks and its number fit one 64-bit number, the first entry's
  // ranks highest and the number lowest: rows sort by it (as a stable sort by ranks would), then
  // each run of equal ranks by the records' fields, keeping the rows' order where those are
  // equal too.
  void packed_order(std::vector<std::uint32_t>& order,
                    const std::vector<std::shared_ptr<Data::track>>& tracks, unsigned bits,
                    unsigned row_bits, sort_room& room) const {
    const std::size_t n = tracks.size();
    std::vector<std::uint64_t>& rows = room.rows;
    rows.assign(n, 0);
    for (const entry_texts& column : columns_) {
      const unsigned width = rank_bits(column);
      if (width == 0) continue;
      for (std::size_t i = 0; i < n; ++i) rows[i] = (rows[i] << width) | column.ids[i];
    }
    for (std::size_t i = 0; i < n; ++i) rows[i] = (rows[i] << row_bits) | i;
    // The rows come in the order of their numbers: a stable sort by the ranks alone gives the
    // order of a sort by the whole numbers.
    if (n < radix_rows)
      std::sort(rows.begin(), rows.end());
    else
      radix_sort(rows, room.moved, row_bits, row_bits + bits);
    const std::uint64_t row_mask = (std::uint64_t{1} << row_bits) - 1;
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(rows[i] & row_mask);
    for (std::size_t begin = 0; begin < n;) {
      std::size_t end = begin + 1;
      while (end < n && (rows[end] >> row_bits) == (rows[begin] >> row_bits)) ++end;
      if (end - begin > 1)
        std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(begin),
                         order.begin() + static_cast<std::ptrdiff_t>(end),
                         [&](std::uint32_t i, std::uint32_t j) {
                           return compare_tracks(*tracks[i], *tracks[j]) < 0;
                         });
      begin = end;
    }
  }

  // The order when they do not: rows compare by their ranks entry by entry.
  void ranked_order(std::vector<std::uint32_t>& order,
                    const std::vector<std::shared_ptr<Data::track>>& tracks) const {
    const std::size_t entries = columns_.size(), n = tracks.size();
    std::vector<std::uint32_t> ranks(n * entries);
    for (std::size_t e = 0; e < entries; ++e)
      for (std::size_t i = 0; i < n; ++i) ranks[i * entries + e] = columns_[e].ids[i];
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t i, std::uint32_t j) {
      const std::uint32_t* a = &ranks[i * entries];
      const std::uint32_t* b = &ranks[j * entries];
      for (std::size_t e = 0; e < entries; ++e)
        if (a[e] != b[e]) return a[e] < b[e];
      return compare_tracks(*tracks[i], *tracks[j]) < 0;
    });
  }

  const Data::sorting& sorting_;
  std::vector<entry_texts> columns_;
  std::vector<std::optional<std::size_t>> slots_;
  std::size_t slots_read_ = 0;
  std::vector<std::size_t> missing_;  // of the row being added
  std::vector<Data::attr> missing_attrs_;  // their attributes, and their texts made
  std::vector<std::string> missing_texts_;
};

}  // namespace

void sort(const Data::sorting& s, std::vector<std::shared_ptr<Data::track>>& tracks) {
  track_sort sorter(s);
  if (!sorter.active()) return;
  for (const auto& t : tracks) sorter.add(*t);
  sorter.finish(tracks);
}

namespace {

// The album rows of a search as they grow: each row's sums are kept in plain values, and the
// rows that a pane shows are made of them once the walk is over.
struct album_sums {
  std::string path;  // of its first track, for a shown row
  bool shown = false;  // its first track wanted it in the albums pane
  std::int64_t size;
  double time, age;
  Data::format_ptr first_format;  // the row's format while no second format is merged
  std::optional<Audio_file::Format::format> format;  // the merged format, from the second on
  Data::meta_ptr first_meta;  // the first track's tags (null: none)
  // The merged tags as plain values: a text of the first track's survives while every track
  // has the same (bit i of `differs`: that of merged_texts[i] does not); the texts are copied
  // once, when the row is made.
  std::uint8_t differs = 0;
  int track_total = 1;
  double length = 0.0;
  int year = 0;
  double date_secs = 0.0;
  int rating = 0;
  int tracks = 1;
};

// The tag records and merged formats of a batch of album rows, in one block that their
// pointers share. It holds no row, so that the rows (which point into it) may share a block
// of their own without keeping themselves alive.
struct album_parts {
  std::vector<Audio_file::Meta::meta> metas;  // reserved: never moved
  std::vector<Audio_file::Format::format> formats;  // likewise
};

// Blocks of a search's rows and sums stay well under 64 KiB: glibc's free of a bigger block
// merges every small free chunk first (all the texts of the last search's rows), and the next
// search then carves its small blocks out of the merged ones instead of reusing them as they are.
constexpr std::size_t block_bytes = 32 * 1024;

// Items numbered in the order added, kept in fixed blocks of `per_block`: never moved, and no
// block grows past block_bytes however many items a search makes.
template <class T>
class block_list {
 public:
  static constexpr std::size_t per_block = std::max<std::size_t>(1, block_bytes / sizeof(T));
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return blocks_[i / per_block][i % per_block]; }
  // The next item: a fresh one, or one that clear() reset.
  T& emplace_back() {
    if (size_ == blocks_.size() * per_block) blocks_.push_back(std::make_unique<T[]>(per_block));
    T& item = blocks_[size_ / per_block][size_ % per_block];
    ++size_;
    return item;
  }
  // Resets the items and forgets them, keeping up to kept_blocks blocks for the next ones.
  void clear(std::size_t kept_blocks) {
    for_each([](T& item) { item = T(); });
    size_ = 0;
    if (blocks_.size() > kept_blocks) blocks_.resize(kept_blocks);
  }
  template <class F>
  void for_each(F&& f) {
    for (std::size_t i = 0; i < size_; ++i) f(blocks_[i / per_block][i % per_block]);
  }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t size_ = 0;
};

// Asks for the memory of a record that make_shared made, and for its count just before it,
// where letting go of it writes. Only hints: past another kind of block they are harmless.
// Functions that only ask for memory are inlined by force: GCC counts one as having no effect
// and drops the calls to it that it did not inline.
template <class T>
[[gnu::always_inline]] inline void prefetch_shared(const T& record) {
  const char* const at = reinterpret_cast<const char*>(&record);
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(at) - 16), 1);
  for (std::size_t offset = 0; offset < sizeof record; offset += 64)
    __builtin_prefetch(at + offset);
  __builtin_prefetch(at + sizeof record - 1);
}

// album_key_type as album_key gives it for the row of a track with these parts, as one text:
// each of the four texts after its length, so that no two keys make the same text.
std::array<std::string_view, 4> album_key_parts(const Audio_file::Meta::meta& m,
                                                const Data::format_ptr& f) {
  auto named = [](const std::string& text) -> std::string_view {
    return text.empty() ? Data::unknown_name : std::string_view(text);
  };
  return {named(m.aartist), named(m.album), f ? std::string_view(f->codec) : std::string_view(),
          std::string_view(m.label)};
}

void album_key_text(const Audio_file::Meta::meta& m, const Data::format_ptr& f, std::string& out) {
  out.clear();
  for (std::string_view part : album_key_parts(m, f)) {
    const std::size_t size = part.size();
    out.append(reinterpret_cast<const char*>(&size), sizeof size).append(part);
  }
}

// Whether album_key_text would write `key` for these parts, read in place.
bool is_album_key_text(std::string_view key, const Audio_file::Meta::meta& m,
                       const Data::format_ptr& f) {
  for (std::string_view part : album_key_parts(m, f)) {
    std::size_t size;
    if (key.size() < sizeof size) return false;
    std::memcpy(&size, key.data(), sizeof size);
    key.remove_prefix(sizeof size);
    if (size != part.size() || key.substr(0, size) != part) return false;
    key.remove_prefix(size);
  }
  return key.empty();
}

// The names a track counts under in the artists pane: its artist and album artist texts, each
// whole and the single artists it names; sorted, each once. `names` views the two texts and
// `singles`, which keeps the single artists' texts.
void artist_names(std::string_view artist, std::string_view aartist,
                  std::vector<std::string>& singles, std::vector<std::string_view>& names) {
  singles.clear();
  names.clear();
  const auto split = [&singles](std::string_view name) {
    for (auto& single : Audio_file::Meta::artists_of_artist(name))
      singles.push_back(std::move(single));
  };
  split(artist);
  if (aartist != artist) split(aartist);  // the same text names the same singles
  names.assign(singles.begin(), singles.end());
  names.push_back(artist);
  names.push_back(aartist);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

// A new artist row counts the track that names it and that track's album, whether or not the
// album was met before; a row met again counts the album only when it is new.
void count_artist(Data::artist& row, bool new_album) {
  ++row.tracks;
  if (new_album) ++row.albums;
}

// The memory of a search's panes, kept by each thread from one search to the next: the next
// search fills the same blocks and tables instead of growing new ones (and freeing them, after
// which the allocator merges every small free block). What a search left in it is reset when
// it ends; a room grown far past a typical search is let go.
struct panes_room {
  block_list<album_sums> sums;
  text_index album_keys, artist_names, pairs;
  std::vector<std::uint32_t> pair_rows, pair_rows_end;
  std::string key, pair;
  std::vector<std::string> singles;
  std::vector<std::string_view> names;
  bool in_use = false;  // by a live panes of this thread

  void clear() {
    // A typical search meets a few thousand albums and names; a thread keeps a few MB at most.
    constexpr std::size_t kept_slots = std::size_t{1} << 15, kept_sums = 4096;
    sums.clear(kept_sums / block_list<album_sums>::per_block + 1);
    album_keys.forget(kept_slots);
    artist_names.forget(kept_slots);
    pairs.forget(kept_slots);
    pair_rows.clear();
    pair_rows_end.clear();
  }
};

// The album and artist panes of the tracks that a search finds.
class panes {
 public:
  // Without album rows only the album keys are kept: enough to count the artists' albums.
  explicit panes(bool album_rows = true)
      : album_rows_(album_rows),
        room_(take_room()),
        sums_(room_->sums),
        album_keys_(room_->album_keys),
        key_(room_->key),
        artist_names_(room_->artist_names),
        pairs_(room_->pairs),
        pair_rows_(room_->pair_rows),
        pair_rows_end_(room_->pair_rows_end),
        pair_(room_->pair),
        singles_(room_->singles),
        names_(room_->names) {}
  panes(const panes&) = delete;
  panes& operator=(const panes&) = delete;
  ~panes() {
    room_->clear();
    if (room_ == &kept_room()) room_->in_use = false;
  }

  // Adds a matching track; `albums` says whether its album row goes into the albums pane.
  // `parts` are the track's, when already read.
  void add(Data::track& t, std::optional<Data::track::parts>& read, bool albums, bool artists,
           exec_result& out) {
    if (!read) read.emplace(t.get_parts());
    const Data::track::parts& parts = *read;
    const Audio_file::Meta::meta& m = parts.meta ? *parts.meta : no_tags_;
    bool is_new = false;
    // Tracks come a folder at a time: neighbours are often of one album.
    if (album_keys_.size() == 0 ||
        !is_album_key_text(album_keys_.text(last_album_), m, parts.format)) {
      album_key_text(m, parts.format, key_);
      // Albums are numbered in the order first met, as their sums are kept.
      last_album_ = album_keys_.id_of(key_, is_new);
      if (is_new && album_rows_) {
        album_sums& a = sums_.emplace_back();
        if (albums) {
          a.path = t.path;
          a.shown = true;
          ++shown_;
        }
        a.size = t.file->size.load();
        a.time = t.file->time.load();
        a.age = t.file->age.load();
        a.first_format = parts.format;
        a.first_meta = parts.meta;
        a.length = m.length;
        a.year = m.year;
        a.date_secs = m.date_secs;
        a.rating = m.rating;
      }
    }
    // A row that is not shown needs no sums.
    if (!is_new && album_rows_ && sums_[last_album_].shown)
      merge(sums_[last_album_], t, parts.format, m);
    if (artists) count_artists(t, is_new, out);
  }

  // Makes the shown album rows of the sums, in the order first met. The rows are made in
  // batches: the rows of a batch share one block, and their tag records and merged formats
  // another; a row kept keeps the others of its batch.
  void finish(exec_result& out) {
    if (!album_rows_ || shown_ == 0) return;
    // A batch's tag records are the bigger block of the two.
    constexpr std::size_t per_batch =
        std::max<std::size_t>(1, block_bytes / sizeof(Audio_file::Meta::meta));
    out.albums.reserve(out.albums.size() + shown_);
    std::shared_ptr<album_parts> parts;
    std::shared_ptr<std::optional<Data::album>[]> rows;
    std::size_t made = 0, batch_size = 0, in_batch = 0;
    // The first tracks' records were read during the walk and are long out of the cache: a
    // row's records are asked for some rows ahead, the texts they point to once they are there.
    constexpr std::size_t ahead = 8, near = 4;
    const std::size_t sums = sums_.size();
    for (std::size_t k = 0; k < std::min(ahead, sums); ++k) prefetch_first_records(sums_[k]);
    for (std::size_t k = 0; k < std::min(near, sums); ++k) prefetch_first_texts(sums_[k]);
    for (std::size_t k = 0; k < sums; ++k) {
      if (k + ahead < sums) prefetch_first_records(sums_[k + ahead]);
      if (k + near < sums) prefetch_first_texts(sums_[k + near]);
      album_sums& a = sums_[k];
      if (!a.shown) continue;
      if (in_batch == batch_size) {
        batch_size = std::min(per_batch, shown_ - made);
        in_batch = 0;
        parts = std::make_shared<album_parts>();
        parts->metas.reserve(batch_size);
        rows.reset(new std::optional<Data::album>[batch_size]);
      }
      Data::album& row = rows[in_batch++].emplace(std::move(a.path));
      ++made;
      row.file = Data::file(a.size, a.time, a.age);
      // A row holds none of its tracks' records: freeing it touches no record of theirs, which
      // are long out of the cache by then.
      if (a.format || a.first_format) {
        if (parts->formats.capacity() == 0) parts->formats.reserve(batch_size);
        row.format = Data::format_ptr(
            parts, &parts->formats.emplace_back(a.format ? std::move(*a.format) : *a.first_format));
      }
      const Audio_file::Meta::meta& first = a.first_meta ? *a.first_meta : no_tags_;
      Audio_file::Meta::meta* m;
      if (a.tracks == 1) {  // one track: all its tags
        m = &parts->metas.emplace_back(first);
      } else {  // the fields a merge keeps; the others as a new record has them
        m = &parts->metas.emplace_back();
        for (std::size_t i = 0; i < merged_texts.size(); ++i)
          if (!(a.differs >> i & 1u)) (*m).*merged_texts[i] = first.*merged_texts[i];
        m->length = a.length;
        m->year = a.year;
        m->date_secs = a.date_secs;
        m->rating = a.rating;
      }
      m->track_total = a.track_total;
      row.meta = Data::meta_ptr(parts, m);
      out.albums.push_back(std::shared_ptr<Data::album>(rows, &row));
      // The first track's records were just read: let go of them while their counts are at hand.
      a.first_format.reset();
      a.first_meta.reset();
    }
  }

 private:
  // The first track's records that finish reads for a shown row.
  [[gnu::always_inline]] static void prefetch_first_records(const album_sums& a) {
    if (!a.shown) return;
    if (a.first_meta) prefetch_shared(*a.first_meta);
    if (a.first_format) prefetch_shared(*a.first_format);
  }
  // The texts of the first track's tag record that finish copies, once the record is there.
  [[gnu::always_inline]] static void prefetch_first_texts(const album_sums& a) {
    if (!a.shown || !a.first_meta) return;
    const Audio_file::Meta::meta& m = *a.first_meta;
    if (a.tracks == 1) {
      for (const std::string* text : {&m.artist, &m.title, &m.track, &m.disc, &m.aartist,
                                      &m.album, &m.date, &m.label, &m.country})
        __builtin_prefetch(text->data());
      return;
    }
    for (std::size_t i = 0; i < merged_texts.size(); ++i)
      if (!(a.differs >> i & 1u)) __builtin_prefetch((m.*merged_texts[i]).data());
  }

  // What accumulate_file, accumulate_format and accumulate_meta make of the row and the track.
  void merge(album_sums& a, const Data::track& t, const Data::format_ptr& f,
             const Audio_file::Meta::meta& m) const {
    a.size += t.file->size.load();
    a.time = std::max(a.time, t.file->time.load());
    a.age = std::max(a.age, t.file->age.load());
    if (f) {
      if (a.format) {
        merge_format(*a.format, *f);
      } else if (a.first_format) {
        a.format.emplace(*a.first_format);
        merge_format(*a.format, *f);
      } else {
        a.first_format = f;
      }
    }
    ++a.tracks;
    const Audio_file::Meta::meta& first = a.first_meta ? *a.first_meta : no_tags_;
    for (std::size_t i = 0; i < merged_texts.size(); ++i)
      if (!(a.differs >> i & 1u) && first.*merged_texts[i] != m.*merged_texts[i])
        a.differs |= static_cast<std::uint8_t>(1u << i);
    ++a.track_total;
    a.length += m.length;
    a.year = std::max(a.year, m.year);
    a.date_secs = std::max(a.date_secs, m.date_secs);
    a.rating = std::max(a.rating, m.rating);
  }

  // The artist rows: each name of the track's artist and album artist (the whole texts and the
  // single artists they name), in name order, counted once per track. The rows of each pair of
  // texts are looked up once.
  void count_artists(Data::track& t, bool new_album, exec_result& out) {
    if (!pair_read_)
      t.with_memo([this](const Data::track::memo_views& texts) { read_pair(texts); },
                  artist_slots_read);
    pair_read_ = false;
    // The two texts as track_attr_string gives them, cached ones read in place.
    std::string& pair = pair_;
    std::size_t& artist_end = artist_end_;
    if (!pair_cached_) {
      pair = Data::track_attr_string(t, Data::attr::Artist);
      artist_end = pair.size();
      pair += '\0';
      pair += Data::track_attr_string(t, Data::attr::AlbumArtist);
    }
    const std::size_t aartist_size = pair.size() - artist_end - 1;
    // Texts may hold zero bytes: the artist's length makes the pair's key unambiguous.
    pair.append(reinterpret_cast<const char*>(&artist_end), sizeof artist_end);
    // Tracks come a folder at a time: neighbours often share their pair.
    const std::size_t first_new = out.artists.size();  // rows made for this track count it already
    if (pairs_.size() == 0 || pair != pairs_.text(last_pair_)) {
      bool added;
      last_pair_ = pairs_.id_of(pair, added);
      if (added) add_pair(pair, artist_end, aartist_size, out);
    }
    for (std::uint32_t i = last_pair_ == 0 ? 0 : pair_rows_end_[last_pair_ - 1];
         i < pair_rows_end_[last_pair_]; ++i)
      if (pair_rows_[i] < first_new) count_artist(out.artists[pair_rows_[i]], new_album);
  }

  // The artist rows of a new pair of texts: the whole texts and the single artists they name,
  // once each; names met for the first time get a new row.
  void add_pair(std::string_view pair, std::size_t artist_end, std::size_t aartist_size,
                exec_result& out) {
    artist_names(pair.substr(0, artist_end), pair.substr(artist_end + 1, aartist_size),
                 singles_, names_);
    for (std::string_view name : names_) {
      bool added;
      // Rows are numbered in the order first met, as the pane holds them.
      pair_rows_.push_back(artist_names_.id_of(name, added));
      if (added) out.artists.push_back(new_artist(std::string(name)));
    }
    pair_rows_end_.push_back(static_cast<std::uint32_t>(pair_rows_.size()));
  }

  static panes_room& kept_room() {
    static thread_local panes_room room;
    return room;
  }
  // This thread's room, unless a panes of this thread has it already.
  panes_room* take_room() {
    panes_room& kept = kept_room();
    if (kept.in_use) {
      own_room_ = std::make_unique<panes_room>();
      return own_room_.get();
    }
    kept.in_use = true;
    return &kept;
  }

  static inline const std::size_t artist_slot = *Data::memo_slot_of(Data::attr::Artist);
  static inline const std::size_t aartist_slot = *Data::memo_slot_of(Data::attr::AlbumArtist);

 public:
  // The memo is read up to this slot for the artist pair.
  static inline const std::size_t artist_slots_read = std::max(artist_slot, aartist_slot) + 1;

  // The artist pair of the track added next, from its display texts under its lock; those not
  // cached are made when it is added.
  void read_pair(const Data::track::memo_views& texts) {
    pair_read_ = true;
    const std::string_view artist = texts[artist_slot], aartist = texts[aartist_slot];
    pair_cached_ = !artist.empty() && !aartist.empty();
    if (!pair_cached_) return;
    pair_.clear();
    pair_.append(artist).append(1, '\0').append(aartist);
    artist_end_ = artist.size();
  }

 private:
  const bool album_rows_;
  const Audio_file::Meta::meta no_tags_{};
  std::unique_ptr<panes_room> own_room_;  // when this thread's was taken
  panes_room* const room_;
  block_list<album_sums>& sums_;  // numbered as album_keys_
  std::size_t shown_ = 0;  // sums of shown rows
  text_index& album_keys_;  // numbered as sums_
  std::string& key_;  // reused for every track
  std::uint32_t last_album_ = 0;  // that of the track added last
  text_index& artist_names_;  // numbered as the artist rows
  // The artist rows of each pair of artist and album artist texts met: those of pair p end at
  // pair_rows_end_[p] in pair_rows_, and begin where those of p - 1 end.
  text_index& pairs_;
  std::vector<std::uint32_t>& pair_rows_;
  std::vector<std::uint32_t>& pair_rows_end_;
  std::uint32_t last_pair_ = 0;  // that of the track added last
  std::string& pair_;  // reused for every track
  std::vector<std::string>& singles_;  // reused for every new pair
  std::vector<std::string_view>& names_;  // likewise
  std::size_t artist_end_ = 0;  // where the artist ends in pair_
  bool pair_read_ = false;  // read_pair ran for the track added next
  bool pair_cached_ = false;  // and found both texts cached
};

}  // namespace

exec_result exec(const query& q, const want_function& wanted, const Data::dir& folder) {
  const bool timing = App::debug_perf.load();
  const auto start = clock_type::now();
  double check_time = 0.0;

  exec_result out;
  // Records read for the first time below take one time zone, asked for once.
  const Data::zone_pin zone;
  const std::shared_ptr<const prepared> matcher = prepare(q.expr);
  panes rows;
  track_sort sorter(q.sort);
  // `year`: as check's.
  const auto visit = [&](const std::shared_ptr<Data::track>& t, std::optional<int>* year) {
    bool match;
    std::optional<Data::track::parts> parts;
    if (timing) {
      const auto before = clock_type::now();
      match = check(*matcher, *t, &parts, year);
      check_time += since(before);
    } else {
      match = check(*matcher, *t, &parts, year);
    }
    if (!match) return;
    const want w = wanted(*t);
    const bool sorts = w.tracks && sorter.active();
    if (w.tracks) out.tracks.push_back(t);
    // The sort texts and the artist pair: the display texts read under one lock.
    if (sorts || w.artists) {
      t->with_memo(
          [&](const Data::track::memo_views& texts) {
            if (sorts) sorter.add_cached(texts);
            if (w.artists) rows.read_pair(texts);
          },
          std::max(sorts ? sorter.slots_read() : 0, w.artists ? panes::artist_slots_read : 0));
      if (sorts) sorter.add_missing(*t);
    }
    if (w.artists || w.albums) rows.add(*t, parts, w.albums, w.artists, out);
  };
  // Most tracks are passed over by the filter they keep. A folder's filters side by side pass
  // over most of its tracks without reading them; else asking for each track's filter early
  // lets the memory of the next tracks arrive while this one is looked at.
  const Data::key_filter* const required = required_filter(*matcher);
  const Data::key_filter wanted_bits = required ? *required : Data::key_filter{};
  // A year range passes over the tracks whose years kept beside the filters lie outside it.
  const year_range* const years = required_years(*matcher);
  const std::uint64_t epoch = Data::key_filter_epoch();  // before any filter is read
  const std::uint64_t generation = Data::tree_generation();  // before any folder is read
  static constexpr Data::key_filter open_filter = Data::track_filters::all_bits;
  std::vector<std::optional<int>> years_read;  // reused for each folder walked whole
  std::vector<std::uint32_t> entries_found;  // reused for each folder's children's filters
  const auto pick = [&](const std::vector<std::shared_ptr<Data::track>>& tracks,
                        const Data::track_filters& filters, const Data::subtree_filter& subtree,
                        std::vector<std::uint32_t>& some, subtree_bits& own,
                        std::span<const std::uint32_t> given) {
    if (!required) return tracks.empty() ? picked::None : picked::All;
    // A subtree that lacks a wanted bit is passed over whole; one that has them all is walked,
    // its filter serving the folders above.
    if (subtree.serves(epoch, generation)) {
      own.bits = subtree.bits;
      own.whole = own.kept = true;
      for (std::size_t i = 0; i < required->size(); ++i)
        if ((subtree.bits[i] & (*required)[i]) != (*required)[i]) return picked::Below;
    }
    // Kept filters are those of the folder's tracks array, one a track (the folder drops them
    // with the array): a folder they pass over whole is left without reading its array.
    const std::size_t n = filters.filters.size();
    // The folder above picked these tracks by its children's filters, made of the filters of
    // this tracks array: it still is the folder's while the tree generation, which moves under
    // the folder's lock when the array is replaced, is the walk's.
    if (!given.empty() && given.back() < tracks.size() && Data::tree_generation() == generation) {
      if (filters.epoch == epoch && filters.open == 0 && n == tracks.size()) {
        own.add(filters.all);
        own.whole = true;
      }
      some.insert(some.end(), given.begin(), given.end());
      return picked::Some;
    }
    if (tracks.empty()) {
      own.whole = own.tracks_known = true;
      return picked::None;
    }
    if (n == 0 || filters.epoch != epoch) {
      // The walk makes them (below).
      own.whole = own.pending = true;
      return picked::All;
    }
    if (own.collect && n == tracks.size()) {
      own.tracks.assign(filters.filters.begin(), filters.filters.end());
      own.tracks_known = true;
      own.tracks_open = filters.open != 0;
    }
    if (filters.open == 0 && n == tracks.size()) {
      own.add(filters.all);
      own.whole = true;
    }
    const std::size_t before = some.size();
    if (years && filters.years.size() == n) {
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::int32_t year = filters.years[i];
        if ((year == Data::track_filters::any_year || years->has(year)) &&
            Data::track_filters::may_have(filters.filters[i], wanted_bits))
          some.push_back(i);
      }
    } else {
      for (std::uint32_t i = 0; i < n; ++i)
        if (Data::track_filters::may_have(filters.filters[i], wanted_bits)) some.push_back(i);
    }
    if (some.size() == before) return picked::None;
    // Tracks that kept no filter (an earlier search passed over them by their year) are kept
    // as having every bit: when one is picked the whole folder is walked, which makes its keys
    // and keeps the folder's filters anew.
    bool open_picked = false;
    if (filters.open != 0)
      for (std::size_t k = before; k < some.size() && !open_picked; ++k)
        open_picked = filters.filters[some[k]] == open_filter;
    if (tracks.size() != n || open_picked) {
      some.resize(before);
      own.whole = own.pending = true;
      return picked::All;
    }
    return picked::Some;
  };
  // The check reads the track's own filter, then its lock and records, then what they point to;
  // a match's display texts follow. A folder's first picked tracks are asked for while the
  // siblings before it are walked, later ones while its earlier ones are.
  constexpr std::size_t ahead = 8, near = 4;
  const auto prefetch = [](const Data::track& t) {
    t.prefetch_filter();
    t.prefetch_parts();
  };
  // A candidate whose own filter fails it is passed over without its records.
  const auto prefetch_records = [&required](const Data::track& t) {
    if (t.filter_has(*required)) t.prefetch_records();
  };
  const auto early = [&](const std::vector<std::shared_ptr<Data::track>>& tracks,
                         std::span<const std::uint32_t> some, picked what) {
    if (what == picked::Some) {
      for (std::size_t k = 0; k < std::min(ahead, some.size()); ++k) prefetch(*tracks[some[k]]);
    } else {
      for (std::size_t i = 0; i < std::min(ahead, tracks.size()); ++i) tracks[i]->prefetch_filter();
    }
  };
  const auto soon = [&](const std::vector<std::shared_ptr<Data::track>>& tracks,
                        std::span<const std::uint32_t> some, picked what) {
    if (what == picked::Some)
      for (std::size_t k = 0; k < std::min(near, some.size()); ++k)
        prefetch_records(*tracks[some[k]]);
  };
  iter_track_arrays(
      pick,
      [&](const Data::dir& dir, const Data::track_array& array,
          std::span<const std::uint32_t> some, picked what, subtree_bits& own) {
        const std::vector<std::shared_ptr<Data::track>>& tracks = *array;
        if (what == picked::Some) {
          for (std::size_t k = 0; k < some.size(); ++k) {
            if (k + ahead < some.size()) prefetch(*tracks[some[k + ahead]]);
            if (k + near < some.size()) prefetch_records(*tracks[some[k + near]]);
            visit(tracks[some[k]], nullptr);
          }
          return;
        }
        // Every track is checked: its records are asked for ahead as a picked track's are (a
        // first search reads them all, and makes their keys). The years that the checks read
        // from stored tracks serve the filters made below.
        if (required) years_read.assign(tracks.size(), std::nullopt);
        for (std::size_t i = 0; i < tracks.size(); ++i) {
          if (i + ahead < tracks.size()) prefetch(*tracks[i + ahead]);
          if (i + near < tracks.size()) tracks[i + near]->prefetch_records();
          visit(tracks[i], required ? &years_read[i] : nullptr);
        }
        if (!required) return;
        // The check made the keys that were missing: the next search with words passes over
        // this folder's tracks by these filters.
        Data::track_filters made;
        made.epoch = epoch;
        made.filters.reserve(tracks.size());
        made.years.reserve(tracks.size());
        for (std::size_t i = 0; i < tracks.size(); ++i) {
          const Data::track* const t = tracks[i].get();
          const std::optional<Data::key_filter> f = t->filter();
          if (!f) ++made.open;
          made.filters.push_back(f ? *f : open_filter);
          // After the filter: tags changed since then have moved the epoch. A year the check
          // read is as good: the track then kept a filter, or was marked, as below.
          std::optional<int> year = years_read[i];
          const auto read_year = [&year](const Data::track::parts& p) {
            year = record_year(p.meta.get());
          };
          if (year) {
            // Read by the check.
          } else if (f) {
            // A track the search left unread stays so.
            if (!(year = t->stored_year(false)))
              t->with_parts_unread(
                  [&read_year](const Data::track::parts& p, std::string_view) { read_year(p); });
          } else if (!(year = t->stored_year(true))) {
            t->with_parts_kept(read_year);
          }
          made.years.push_back(year ? *year : Data::track_filters::any_year);
          if (f)
            for (std::size_t k = 0; k < made.all.size(); ++k) made.all[k] |= (*f)[k];
        }
        if (own.pending && made.open == 0) {
          own.add(made.all);
          own.pending = false;
        }
        dir.keep_filters(array, std::move(made));
      },
      early, soon,
      [&](const Data::dir& dir, const Data::key_filter& bits) {
        dir.keep_subtree_filter({epoch, generation, bits});
      },
      // The children's filters side by side pass over the children that lack the words without
      // reading them; a walk without them reads every child and makes them.
      [&](const Data::children_filters_ptr& beneath, const Data::dir_array& children,
          std::vector<std::uint32_t>& walked, std::vector<std::uint32_t>& picks,
          std::vector<std::uint32_t>& picks_end, std::shared_ptr<Data::children_filters>& made) {
        if (!required) return false;
        if (beneath && beneath->serves(epoch, generation) &&
            beneath->ends.size() == children->size() &&
            (beneath->ends.empty() || beneath->ends.back() == beneath->count())) {
          entries_found.clear();
          beneath->entries_having(wanted_bits, entries_found);
          // A leaf child's tracks are picked here, unless the search asks for years, which its
          // own filters keep.
          const std::vector<std::uint32_t>& ends = beneath->ends;
          std::size_t child = 0;
          for (std::size_t k = 0; k < entries_found.size();) {
            while (ends[child] <= entries_found[k]) ++child;
            const std::uint32_t begin = child == 0 ? 0 : ends[child - 1];
            const bool given = !years && beneath->has_tracks_entries(child);
            walked.push_back(static_cast<std::uint32_t>(child));
            for (; k < entries_found.size() && entries_found[k] < ends[child]; ++k)
              if (given) picks.push_back(entries_found[k] - begin);
            picks_end.push_back(static_cast<std::uint32_t>(picks.size()));
          }
          return true;
        }
        made = std::make_shared<Data::children_filters>();
        made->epoch = epoch;
        made->generation = generation;
        made->ends.reserve(children->size());
        // An entry for each track of a child, or one for the child: room for as many at most,
        // not to copy a million entries a few times over as they grow.
        std::size_t most = children->size();
        for (const auto& child : *children) most += child->tracks_count();
        made->entries.reserve(most);
        return false;
      },
      [](const Data::dir& dir, const Data::dir_array& children,
         std::shared_ptr<Data::children_filters> made) {
        made->set_rows();
        dir.keep_children_filters(children, std::move(made));
      },
      folder);
  rows.finish(out);

  const double search_time = since(start);
  const auto sort_start = clock_type::now();
  sorter.finish(out.tracks);
  if (timing) {
    const double sort_time = since(sort_start);
    std::string shown = string_of_expr(*q.expr).substr(0, 30) + "...";
    std::printf("    [exec %s] %.3f s = %.3f search (%.3f check), %.3f sort\n", shown.c_str(),
                since(start), search_time, check_time, sort_time);
    std::fflush(stdout);
  }
  return out;
}

std::vector<Data::artist> artist_rows(const std::vector<std::shared_ptr<Data::track>>& tracks) {
  exec_result out;
  panes rows(false);
  for (const std::shared_ptr<Data::track>& t : tracks) {
    std::optional<Data::track::parts> parts;
    rows.add(*t, parts, false, true, out);
  }
  return std::move(out.artists);
}

// ---------------------------------------------------------------------------------------------
// Counting the artists of a list again and again

struct artist_counter::state {
  // What one track counts under, made from the records it holds on to: while the track holds
  // the same ones (compared by address, kept alive here), it counts the same.
  struct fact {
    std::shared_ptr<Data::track> track;  // its address is the key: kept alive with it
    Data::meta_ptr meta;
    Data::format_ptr format;
    std::uint32_t album = 0;  // number of the album key
    std::uint32_t names = 0;  // number of the name list
    std::uint64_t count = 0;  // the last count that met it
  };
  std::unordered_map<const Data::track*, fact> facts;
  text_index album_numbers;  // album keys as album_key_text writes them
  text_index names;
  // Name lists by the artist and album artist texts they are made of, numbered as `lists`.
  text_index list_numbers;
  std::vector<std::vector<std::uint32_t>> lists;  // name numbers, in artist_names' order
  std::uint64_t counts = 0;
  std::string pair, key;  // reused
  std::vector<std::string> singles;  // likewise
  std::vector<std::string_view> name_views;  // likewise

  std::uint32_t number(std::string_view name) {
    bool added;
    return names.id_of(name, added);
  }

  // The texts count_artists reads, as track_attr_string makes them of these records.
  void make(fact& f, const Data::track& t) {
    static const Audio_file::Meta::meta no_tags{};
    const Audio_file::Meta::meta& m = f.meta ? *f.meta : no_tags;
    album_key_text(m, f.format, key);
    bool added;
    f.album = album_numbers.id_of(key, added);
    const std::string artist = Data::artist_attr_string_(Data::attr::Artist, t.path, f.meta);
    const std::string_view aartist =
        m.aartist.empty() ? Data::unknown_name : std::string_view(m.aartist);
    pair.assign(artist).append(1, '\0').append(aartist);
    const std::size_t artist_end = artist.size();
    pair.append(reinterpret_cast<const char*>(&artist_end), sizeof artist_end);
    f.names = list_numbers.id_of(pair, added);
    if (!added) return;
    std::vector<std::uint32_t> list;
    artist_names(artist, aartist, singles, name_views);
    for (std::string_view name : name_views) list.push_back(number(name));
    lists.push_back(std::move(list));
  }

  fact& of(const std::shared_ptr<Data::track>& t) {
    auto [at, fresh] = facts.try_emplace(t.get());
    fact& f = at->second;
    bool same = !fresh;
    if (same)
      t->with_parts([&f, &same](const Data::track::parts& p) {
        same = p.meta == f.meta && p.format == f.format;
      });
    if (!same) {
      Data::track::parts p = t->get_parts();
      f.track = t;
      f.meta = std::move(p.meta);
      f.format = std::move(p.format);
      make(f, *t);
    }
    f.count = counts;
    return f;
  }
};

artist_counter::artist_counter() : state_(std::make_shared<state>()) {}

std::uint32_t artist_counter::album(const std::shared_ptr<Data::track>& t) {
  return state_->of(t).album;
}

std::vector<Data::artist> artist_counter::rows(
    const std::vector<std::shared_ptr<Data::track>>& tracks, std::vector<std::uint32_t>* albums) {
  // The facts of tracks that the last count did not meet go once they are many, and with them
  // all the numbers once most of them name what no kept track counts under: before this count,
  // so that the numbers it gives hold until the next one.
  if (state_->facts.size() > tracks.size() + tracks.size() / 4 + 256) {
    const std::uint64_t last = state_->counts;
    std::erase_if(state_->facts, [last](const auto& entry) { return entry.second.count != last; });
    if (state_->album_numbers.size() + state_->lists.size() > 4 * state_->facts.size() + 1024)
      state_ = std::make_shared<state>();
  }
  state& st = *state_;
  ++st.counts;
  constexpr std::uint32_t none = UINT32_MAX;
  std::vector<char> album_met;
  std::vector<std::uint32_t> row_of;
  std::vector<Data::artist> out;
  if (albums) {
    albums->clear();
    albums->reserve(tracks.size());
  }
  for (const std::shared_ptr<Data::track>& t : tracks) {
    const state::fact& f = st.of(t);
    if (albums) albums->push_back(f.album);
    if (f.album >= album_met.size()) album_met.resize(st.album_numbers.size(), 0);
    const bool new_album = !album_met[f.album];
    album_met[f.album] = 1;
    if (row_of.size() < st.names.size()) row_of.resize(st.names.size(), none);
    for (std::uint32_t name : st.lists[f.names]) {
      if (row_of[name] == none) {
        row_of[name] = static_cast<std::uint32_t>(out.size());
        out.push_back(new_artist(std::string(st.names.text(name))));
      } else {
        count_artist(out[row_of[name]], new_album);
      }
    }
  }
  return out;
}

}  // namespace Query
