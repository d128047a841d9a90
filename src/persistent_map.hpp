// An ordered map whose copies share their nodes: a copy costs one pointer, and a change copies
// only the nodes on the way to its key, so changing a copy costs O(log n) whatever the size and
// never touches a node that another copy (or another thread) still holds. For values that are
// replaced whole and published by compare-and-set, such as the library's cover cache.
//
// A treap whose node priorities come from a hash of the keys. Iterators stay valid while the map
// they came from (or any copy of it) lives. A mutable `iterator` is only handed out by `find`,
// for the one entry found; iteration is read-only (`const_iterator`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Persistent_map {

template <class K, class V>
class map {
  struct node;
  using node_ptr = std::shared_ptr<node>;
  struct node {
    std::pair<const K, V> kv;
    std::uint64_t priority;
    node_ptr left, right;
  };

 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<const K, V>;

  // In key order; holds the path from the root (the current node on top).
  class const_iterator {
   public:
    const_iterator() = default;
    // The entry, or null at the end.
    const value_type* get() const noexcept { return path_.empty() ? nullptr : &path_.back()->kv; }
    const value_type& operator*() const { return path_.back()->kv; }
    const value_type* operator->() const { return &path_.back()->kv; }
    const_iterator& operator++() {
      const node* at = path_.back();
      path_.pop_back();
      for (const node* n = at->right.get(); n; n = n->left.get()) path_.push_back(n);
      return *this;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
      return a.get() == b.get();
    }

   private:
    friend class map;
    // Below the current node: only the ancestors whose left subtree holds it (yet to come).
    std::vector<const node*> path_;
  };

  // One entry of a map whose nodes on the way to it belong to that map alone.
  class iterator {
   public:
    iterator() = default;
    value_type* get() const noexcept { return at_ ? &at_->kv : nullptr; }
    value_type& operator*() const { return at_->kv; }
    value_type* operator->() const { return &at_->kv; }
    friend bool operator==(const iterator& a, const iterator& b) noexcept {
      return a.get() == b.get();
    }
    friend bool operator==(const iterator& a, const const_iterator& b) noexcept {
      return a.get() == b.get();
    }

   private:
    friend class map;
    explicit iterator(node* at) : at_(at) {}
    node* at_ = nullptr;
  };

  map() = default;

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  void clear() noexcept {
    root_.reset();
    size_ = 0;
  }

  const_iterator begin() const {
    const_iterator it;
    for (const node* n = root_.get(); n; n = n->left.get()) it.path_.push_back(n);
    return it;
  }
  const_iterator end() const { return {}; }

  const_iterator find(const K& key) const {
    const_iterator it;
    for (const node* n = root_.get(); n;) {
      if (key < n->kv.first) {
        it.path_.push_back(n);
        n = n->left.get();
      } else if (n->kv.first < key) {
        n = n->right.get();
      } else {
        it.path_.push_back(n);
        return it;
      }
    }
    return {};
  }
  // The entry made this map's own, to be changed through the iterator; end() when none.
  iterator find(const K& key) {
    if (!contains(key)) return iterator();
    node* at = nullptr;
    root_ = own_path(root_, key, at);
    return iterator(at);
  }

  bool contains(const K& key) const { return lookup(key) != nullptr; }
  const V& at(const K& key) const {
    if (const node* n = lookup(key)) return n->kv.second;
    throw std::out_of_range("Persistent_map::map::at: no such key");
  }
  V& operator[](const K& key) {
    if (!contains(key)) insert_or_assign(key, V{});
    return find(key)->second;
  }

  void insert_or_assign(const K& key, V value) {
    bool added = false;
    root_ = insert(root_, key, std::move(value), priority_of(key), added);
    if (added) ++size_;
  }
  // The number of entries removed (0 or 1).
  std::size_t erase(const K& key) {
    if (!contains(key)) return 0;
    root_ = remove(root_, key);
    --size_;
    return 1;
  }
  void erase(const const_iterator& it) { erase(K(it->first)); }
  void erase(const iterator& it) { erase(K(it->first)); }

 private:
  static std::uint64_t priority_of(const K& key) {
    // splitmix64 over the key's hash: priorities spread well whatever the hash.
    std::uint64_t z = static_cast<std::uint64_t>(std::hash<K>{}(key)) + 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }

  static node_ptr make(const node& n, node_ptr left, node_ptr right) {
    return std::make_shared<node>(node{n.kv, n.priority, std::move(left), std::move(right)});
  }

  const node* lookup(const K& key) const {
    for (const node* n = root_.get(); n;) {
      if (key < n->kv.first) n = n->left.get();
      else if (n->kv.first < key) n = n->right.get();
      else return n;
    }
    return nullptr;
  }

  // Copies of the nodes from t down to the key's node (which `at` then points to).
  static node_ptr own_path(const node_ptr& t, const K& key, node*& at) {
    if (key < t->kv.first) return make(*t, own_path(t->left, key, at), t->right);
    if (t->kv.first < key) return make(*t, t->left, own_path(t->right, key, at));
    node_ptr copy = make(*t, t->left, t->right);
    at = copy.get();
    return copy;
  }

  static node_ptr insert(const node_ptr& t, const K& key, V&& value, std::uint64_t priority,
                         bool& added) {
    if (!t) {
      added = true;
      return std::make_shared<node>(node{{key, std::move(value)}, priority, nullptr, nullptr});
    }
    if (key < t->kv.first) {
      node_ptr l = insert(t->left, key, std::move(value), priority, added);
      if (l->priority <= t->priority) return make(*t, std::move(l), t->right);
      // The new node rises above this one.
      return make(*l, l->left, make(*t, l->right, t->right));
    }
    if (t->kv.first < key) {
      node_ptr r = insert(t->right, key, std::move(value), priority, added);
      if (r->priority <= t->priority) return make(*t, t->left, std::move(r));
      return make(*r, make(*t, t->left, r->left), r->right);
    }
    return std::make_shared<node>(node{{t->kv.first, std::move(value)}, t->priority, t->left,
                                       t->right});
  }

  static node_ptr remove(const node_ptr& t, const K& key) {
    if (key < t->kv.first) return make(*t, remove(t->left, key), t->right);
    if (t->kv.first < key) return make(*t, t->left, remove(t->right, key));
    return join(t->left, t->right);
  }

  // The two subtrees as one; every key of a is below every key of b.
  static node_ptr join(const node_ptr& a, const node_ptr& b) {
    if (!a) return b;
    if (!b) return a;
    if (a->priority > b->priority) return make(*a, a->left, join(a->right, b));
    return make(*b, join(a, b->left), b->right);
  }

  node_ptr root_;
  std::size_t size_ = 0;
};

}  // namespace Persistent_map
