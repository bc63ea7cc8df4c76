#pragma once
// The text forms of records, driven by their field tables (util/record.h).
//
//   single_line(order)  ->  Order { symbol: "2330", price: Some("10.5"), quantity: 1000 }
//   multi_line(order)   ->  Order {
//                               symbol: "2330",
//                               price: Some(
//                                   "10.5",
//                               ),
//                               quantity: 1000,
//                           }
//
// Single-line is what log lines show; multi-line is what Python's repr and str show. A record
// without printed fields is its name alone in both layouts; a list is "[a, b]" on one line, or one
// element per line four spaces deeper in the multi-line layout; an empty list is "[]".
//
// Value forms: texts quoted with escapes (util/text.h); integers in decimal; floats by float_text
// ("1.0", "1e16", "1.5e-5", "NaN"); booleans true/false; enumeration values by their bare member
// name (Codec<E>::name); nested records in the layout of the text that holds them; a Json member
// as compact JSON.
//
// Optional fields, absent: "None". Present, by the record's OptionalStyle or the field's Print:
//  - Wrapped: "Some(value)" on one line; "Some(", the value one level deeper followed by ",",
//    and ")" at the field's indentation in the multi-line layout;
//  - Bare: the plain form: a float without exponent and without ".0" when whole (float_plain_text);
//    a text unquoted in the Log flavor and quoted in the Python flavor; everything else as above;
//  - PyBool: True / False; OneLine / MultiLine: bare, in the named layout whatever the enclosing one;
//  - Unwrapped: the value's normal form, as if the field were not optional.
// Secret fields show kMask instead of their value (absent ones still show None).

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/json.h"
#include "util/record.h"
#include "util/text.h"

namespace kavro::util {

// Log: the log lines' rules (bare optional texts unquoted). Python: what repr/str show (bare
// optional texts quoted).
enum class TextFlavor : std::uint8_t { Log, Python };

inline constexpr std::string_view kMask = "***";

namespace text_detail {

enum class Layout : std::uint8_t { Single, Multi };

struct Ctx {
  std::string& out;
  TextFlavor flavor;
};

inline void indent_to(std::string& out, std::size_t indent) {
  out.append(indent, ' ');
}

template <typename V>
void normal(Ctx& c, const V& v, Layout layout, std::size_t indent);
template <typename V>
void plain(Ctx& c, const V& v, Layout layout, std::size_t indent);
template <Record T>
void record_text(Ctx& c, const T& r, Layout layout, std::size_t indent);

template <typename V>
void list_text(Ctx& c, const V& list, Layout layout, std::size_t indent, bool plain_elements) {
  if (list.empty()) {
    c.out += "[]";
    return;
  }
  c.out += '[';
  bool first = true;
  for (const auto& element : list) {
    if (layout == Layout::Single) {
      if (!first) c.out += ", ";
    } else {
      c.out += '\n';
      indent_to(c.out, indent + 4);
    }
    first = false;
    if (plain_elements) {
      plain(c, element, layout, indent + 4);
    } else {
      normal(c, element, layout, indent + 4);
    }
    if (layout == Layout::Multi) c.out += ',';
  }
  if (layout == Layout::Multi) {
    c.out += '\n';
    indent_to(c.out, indent);
  }
  c.out += ']';
}

template <typename V>
void wrapped(Ctx& c, const V& v, Layout layout, std::size_t indent) {
  if (layout == Layout::Single) {
    c.out += "Some(";
    normal(c, v, layout, indent);
    c.out += ')';
    return;
  }
  c.out += "Some(\n";
  indent_to(c.out, indent + 4);
  normal(c, v, layout, indent + 4);
  c.out += ",\n";
  indent_to(c.out, indent);
  c.out += ')';
}

template <typename V>
void normal(Ctx& c, const V& v, Layout layout, std::size_t indent) {
  if constexpr (kIsOptional<V>) {
    if (v) {
      wrapped(c, *v, layout, indent);
    } else {
      c.out += "None";
    }
  } else if constexpr (std::same_as<V, std::string> || std::same_as<V, std::string_view>) {
    append_quoted(c.out, v);
  } else if constexpr (std::same_as<V, bool>) {
    c.out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<V>) {
    c.out += std::to_string(v);
  } else if constexpr (std::is_floating_point_v<V>) {
    c.out += float_text(static_cast<double>(v));
  } else if constexpr (kIsVector<V>) {
    list_text(c, v, layout, indent, false);
  } else if constexpr (std::same_as<V, Json>) {
    c.out += dump_json(v);
  } else if constexpr (Record<V>) {
    record_text(c, v, layout, indent);
  } else if constexpr (CodecNamed<V>) {
    c.out += Codec<V>::name(v);
  } else {
    static_assert(detail::kAlwaysFalse<V>, "no text form for this member type: give it a Codec<X>::name");
  }
}

// The form of a present value of a bare optional field.
template <typename V>
void plain(Ctx& c, const V& v, Layout layout, std::size_t indent) {
  if constexpr (std::same_as<V, std::string>) {
    if (c.flavor == TextFlavor::Log) {
      c.out += v;
    } else {
      append_quoted(c.out, v);
    }
  } else if constexpr (std::is_floating_point_v<V>) {
    c.out += float_plain_text(static_cast<double>(v));
  } else {
    normal(c, v, layout, indent);
  }
}

template <Record T, std::size_t I>
void field_value(Ctx& c, const T& r, Layout layout, std::size_t indent) {
  constexpr auto& f = detail::slot<I>(kFields<T>);
  using M = typename std::remove_cvref_t<decltype(f)>::Member;
  const M& v = f.get(r);
  if constexpr (f.print == Print::OneLine) {
    layout = Layout::Single;
  } else if constexpr (f.print == Print::MultiLine) {
    layout = Layout::Multi;
  }
  if constexpr (kIsOptional<M>) {
    if (!v) {
      c.out += "None";
      return;
    }
    if (f.masked) {
      c.out += kMask;
      return;
    }
    if constexpr (f.print == Print::PyBool && std::same_as<typename M::value_type, bool>) {
      c.out += *v ? "True" : "False";
    } else if constexpr (f.print == Print::Unwrapped) {
      normal(c, *v, layout, indent);
    } else {
      constexpr bool bare = f.print == Print::Bare || f.print == Print::OneLine ||
                            f.print == Print::MultiLine ||
                            (f.print == Print::Default && kRecord<T>.optional_style == OptionalStyle::Bare);
      if constexpr (bare) {
        plain(c, *v, layout, indent);
      } else {
        wrapped(c, *v, layout, indent);
      }
    }
  } else {
    if (f.masked) {
      c.out += kMask;
    } else if constexpr (f.print == Print::PyBool && std::same_as<M, bool>) {
      c.out += v ? "True" : "False";
    } else {
      normal(c, v, layout, indent);
    }
  }
}

template <Record T>
void record_text(Ctx& c, const T& r, Layout layout, std::size_t indent) {
  c.out += kRecord<T>.name;
  bool any = false;
  for_each_field<T>([&](const auto& f, auto index) {
    if (f.print == Print::Hidden) return;
    if (layout == Layout::Single) {
      c.out += any ? ", " : " { ";
    } else {
      c.out += any ? "\n" : " {\n";
      indent_to(c.out, indent + 4);
    }
    any = true;
    c.out += f.name;
    c.out += ": ";
    // A single-line record adds no indentation of its own.
    field_value<T, decltype(index)::value>(c, r, layout, layout == Layout::Single ? indent : indent + 4);
    if (layout == Layout::Multi) c.out += ',';
  });
  if (!any) return;
  if (layout == Layout::Single) {
    c.out += " }";
  } else {
    c.out += '\n';
    indent_to(c.out, indent);
    c.out += '}';
  }
}

}  // namespace text_detail

// The single-line form of a record, list or value.
template <typename V>
std::string single_line(const V& v, TextFlavor flavor = TextFlavor::Log) {
  std::string out;
  text_detail::Ctx c{out, flavor};
  text_detail::normal(c, v, text_detail::Layout::Single, 0);
  return out;
}

// The multi-line form of a record, list or value (no line break after the last line).
template <typename V>
std::string multi_line(const V& v, TextFlavor flavor = TextFlavor::Python) {
  std::string out;
  text_detail::Ctx c{out, flavor};
  text_detail::normal(c, v, text_detail::Layout::Multi, 0);
  return out;
}

// The single-line form as a fmt argument, for log lines: the same text as single_line, written
// through a buffer each thread keeps, so that a line costs no allocation for it once the thread
// has written one of its size.
template <typename V>
struct OneLine {
  const V& value;
  TextFlavor flavor = TextFlavor::Log;
};

template <typename V>
OneLine<V> one_line(const V& v, TextFlavor flavor = TextFlavor::Log) {
  return OneLine<V>{v, flavor};
}

namespace text_detail {
// Emptied before each use; a buffer grown beyond this by a long value is given back after it.
inline constexpr std::size_t kKeptOneLineBytes = 16 * 1024;
// The calling thread's buffer, made on its first use and freed as the thread ends; nullptr when the
// system keeps none for the thread (the caller writes through one of its own). Throws
// std::bad_alloc when there is no memory for it.
std::string* one_line_buffer();
}  // namespace text_detail

}  // namespace kavro::util

template <typename V>
struct fmt::formatter<kavro::util::OneLine<V>> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const kavro::util::OneLine<V>& arg, FormatContext& ctx) const {
    namespace detail = kavro::util::text_detail;
    std::string own;
    std::string* kept = detail::one_line_buffer();
    std::string& buffer = kept != nullptr ? *kept : own;
    buffer.clear();
    detail::Ctx c{buffer, arg.flavor};
    detail::normal(c, arg.value, detail::Layout::Single, 0);
    auto out = fmt::formatter<std::string_view>::format(std::string_view(buffer), ctx);
    if (buffer.capacity() > detail::kKeptOneLineBytes) std::string().swap(buffer);
    return out;
  }
};
