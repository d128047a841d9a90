#include "data_attr.hpp"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "file.hpp"
#include "int_literal.hpp"
#include "m3u.hpp"

namespace Data {

namespace File = Audio_file::File;

namespace {

std::string make_name_separator() {
  std::string s;
  for (int i = 0; i < 80; ++i) s += "\u00B7";
  return s;
}

}  // namespace

const std::string name_separator = make_name_separator();

// =============================================================================================
// [Texts and formats]

std::string sprintf(const char* format, ...) {
  char small[128];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return std::string();
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(out.data(), out.size(), format, args);
  va_end(args);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string string_of_time(double t) {
  // Bounded so that a corrupt duration cannot overflow the integer conversion.
  constexpr double bound = 9.0e15;
  if (std::isnan(t)) t = 0.0;
  const double clamped = t < -bound ? -bound : (t > bound ? bound : t);
  const long long n = static_cast<long long>(clamped);
  if (t < 3600.0) return sprintf("%lld:%02lld", n / 60, n % 60);
  if (t < 86400.0) return sprintf("%lld:%02lld:%02lld", n / 3600, n / 60 % 60, n % 60);
  return sprintf("%lldd %02lld:%02lld:%02lld", n / 86400, n / 3600 % 24, n / 60 % 60, n % 60);
}

std::string string_of_date(double t) {
  const File::Tm r = File::local_time(t);
  return sprintf("%04d-%02d-%02d", r.tm_year + 1900, r.tm_mon + 1, r.tm_mday);
}

std::string string_of_date_time(double t) {
  const File::Tm r = File::local_time(t);
  return sprintf("%04d-%02d-%02d %02d:%02d:%02d", r.tm_year + 1900, r.tm_mon + 1, r.tm_mday,
                 r.tm_hour, r.tm_min, r.tm_sec);
}

std::string size_text(std::int64_t bytes) {
  return bytes == 0 ? std::string() : sprintf("%3.1f MB", static_cast<double>(bytes) / 1048576.0);
}

std::string sample_rate_text(int hertz) {
  return hertz == 0 ? std::string() : sprintf("%3.1f KHz", hertz / 1000.0);
}

std::string bit_rate_text(double bits) {
  return bits == 0.0 ? std::string() : sprintf("%4.0f kbps", bits / 1000.0);
}

std::string depth_text(const Audio_file::Format::format& f) {
  if (f.rate == 0 || f.channels == 0) return std::string();
  const double d = f.bitrate / f.rate / f.channels;
  if (d == 0.0 || !std::isfinite(d)) return std::string();
  // printf rounds halves to even; the column rounds them away from zero, like the comparison.
  const double whole = std::round(d);
  if (whole == static_cast<double>(f.depth)) return sprintf("%.0f", whole);
  return sprintf("%.1f", std::round(d * 10.0) / 10.0);
}

std::string rate_text(const Audio_file::Format::format& f) {
  if (f.codec == "MP3" || f.codec == "OGG" || f.codec == "OPUS") return bit_rate_text(f.bitrate);
  return sample_rate_text(f.rate);
}

int compare_length(std::string_view a, std::string_view b) noexcept {
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// =============================================================================================
// [Name splitting]

std::vector<std::string> fields_of_name(std::string_view s) {
  std::vector<std::string> fields;
  const std::size_t n = s.size();
  std::size_t start = 0;
  std::size_t from = 2;
  while (start < n) {
    const std::size_t k = from >= n ? std::string_view::npos : s.find('-', from);
    if (k == std::string_view::npos || k >= n - 1) {
      fields.emplace_back(s.substr(start));
      break;
    }
    if (s[k - 1] == ' ' && s[k + 1] == ' ') {
      fields.emplace_back(s.substr(start, k - 1 - start));
      start = k + 2;
      from = k + 4;
    } else {
      from = k + 2;
    }
  }
  return fields;
}

std::vector<std::string> fields_of_path(std::string_view path) {
  if (Audio_file::M3u::is_separator(path)) return {name_separator, name_separator};
  return fields_of_name(File::remove_extension(File::basename(path)));
}

std::optional<int> int_of_pos(std::string_view field) noexcept {
  const std::size_t dot = field.rfind('.');
  std::string_view text = dot == std::string_view::npos ? field : field.substr(dot + 1);
  // "0u" marks an unsigned decimal literal; the other prefixes are read by parse_int_literal.
  std::size_t sign = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (text.size() >= sign + 2 && text[sign] == '0' &&
      (text[sign + 1] == 'u' || text[sign + 1] == 'U')) {
    std::string_view digits = text.substr(sign + 2);
    if (digits.empty() || digits[0] < '0' || digits[0] > '9') return std::nullopt;
    for (char c : digits)
      if (c != '_' && (c < '0' || c > '9')) return std::nullopt;
    std::string plain(text.substr(0, sign));
    plain += digits;
    return Audio_file::parse_int_literal<int>(plain);
  }
  return Audio_file::parse_int_literal<int>(text);
}

std::optional<artist_title_pair> artist_title(const std::vector<std::string>& fields) {
  if (fields.empty()) return std::nullopt;
  if (fields.size() == 1) return artist_title_pair{std::string(unknown_name), fields[0]};
  std::string title = fields[1];
  for (std::size_t i = 2; i < fields.size(); ++i) title += " - " + fields[i];
  return artist_title_pair{fields[0], std::move(title)};
}

std::optional<pos_artist_title_triple> pos_artist_title(const std::vector<std::string>& fields) {
  if (fields.empty()) return std::nullopt;
  if (fields.size() <= 2) {
    auto at = artist_title(fields);
    return pos_artist_title_triple{-1, std::move(at->artist), std::move(at->title)};
  }
  const std::vector<std::string> rest(fields.begin() + 1, fields.end());
  auto at = artist_title(rest);
  const auto n = int_of_pos(fields[0]);
  const std::int64_t pos = n ? static_cast<std::int64_t>(*n) - 1 : -1;
  return pos_artist_title_triple{pos, std::move(at->artist), std::move(at->title)};
}

// =============================================================================================
// [Missing values]

std::string nonzero_int(int width, long long n) {
  return n == 0 ? std::string() : sprintf("%*lld", width, n);
}

}  // namespace Data
