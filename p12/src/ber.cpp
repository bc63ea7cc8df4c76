/*
 * Decodes BER elements from a buffer the caller owns and reports malformed input as ReadError
 * values. Reader::read parses one header, works out where the contents end, hands out views into
 * the buffer and steps past the element; enter opens those contents as a new Reader one level
 * deeper. The typed readers combine these two steps with checks on tag and contents. They consume
 * the element before judging it, so a caller that wants to try alternatives must peek first. Views
 * stay valid only while the buffer does.
 */
#include "ber.h"

#include <cstring>

namespace kavro::p12 {

// There is no default case, so a compiler's switch warning can point out an enumerator without a
// text; the final return covers values outside the enum.
const char* read_error_name(ReadError e) {
  switch (e) {
    case ReadError::EndOfInput:
      return "end of input";
    case ReadError::TrailingData:
      return "trailing data";
    case ReadError::IntegerOutOfRange:
      return "integer out of range";
    case ReadError::NestingTooDeep:
      return "nesting too deep";
    case ReadError::InvalidContent:
      return "invalid content";
    case ReadError::IterationCountTooLarge:
      return "iteration count too large";
  }
  return "unknown";
}

namespace ber {
namespace {

struct Header {
  Tag tag;
  std::size_t header_len = 0;
  bool indefinite = false;
  std::size_t length = 0;  // meaningful only when !indefinite
};

// Parses identifier and length octets at the start of `in`. A definite length is checked against the
// bytes that follow the header.
ReadResult<Header> read_header(ByteView in) {
  Header h;
  std::size_t p = 0;
  if (in.empty()) return std::unexpected(ReadError::EndOfInput);
  const std::uint8_t b0 = in[p++];
  // For example, 0x30 splits into class 0, the constructed bit and number 16, a SEQUENCE. Five low
  // bits all set mean that the number follows in base-128 octets.
  h.tag.cls = static_cast<TagClass>(b0 >> 6);
  h.tag.constructed = (b0 & 0x20) != 0;
  h.tag.number = b0 & 0x1f;
  if (h.tag.number == 0x1f) {
    std::uint64_t n = 0;
    bool first = true;
    for (;;) {
      if (p >= in.size()) return std::unexpected(ReadError::EndOfInput);
      const std::uint8_t b = in[p++];
      // A leading 0x80 would be a zero digit, which adds nothing to the number and is not a valid
      // first octet.
      if (first && b == 0x80) return std::unexpected(ReadError::InvalidContent);
      first = false;
      n = (n << 7) | (b & 0x7f);
      // Checked on every octet, so n is below 2^32 before each shift by 7 and cannot wrap in 64
      // bits. The octets 0x81 0x00 give 1, then 128.
      if (n > 0xffffffffu) return std::unexpected(ReadError::IntegerOutOfRange);
      if ((b & 0x80) == 0) break;
    }
    h.tag.number = static_cast<std::uint32_t>(n);
  }
  if (p >= in.size()) return std::unexpected(ReadError::EndOfInput);
  const std::uint8_t lb = in[p++];
  if (lb < 0x80) {
    h.length = lb;
  } else if (lb == 0x80) {
    // The end of an indefinite length is found by walking child elements, which a primitive
    // element does not have.
    if (!h.tag.constructed) return std::unexpected(ReadError::InvalidContent);
    h.indefinite = true;
  } else if (lb == 0xff) {
    return std::unexpected(ReadError::InvalidContent);
  } else {
    const std::size_t count = lb & 0x7f;
    std::uint64_t len = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (p >= in.size()) return std::unexpected(ReadError::EndOfInput);
      // Tested before the shift so that no high bits are lost. Leading zero octets are allowed:
      // 0x82 0x00 0x05 is a length of 5.
      if (len > (UINT64_MAX >> 8)) return std::unexpected(ReadError::IntegerOutOfRange);
      len = (len << 8) | in[p++];
    }
    // Comparing with the bytes left, rather than adding p to len, avoids an overflow and also
    // makes the cast to size_t lossless.
    if (len > in.size() - p) return std::unexpected(ReadError::EndOfInput);
    h.length = static_cast<std::size_t>(len);
  }
  h.header_len = p;
  // The short form has not been checked yet at this point; the long form has.
  if (!h.indefinite && h.length > in.size() - p) return std::unexpected(ReadError::EndOfInput);
  return h;
}

bool is_end_of_contents(ByteView in) {
  return in.size() >= 2 && in[0] == 0 && in[1] == 0;
}

// Length of the contents of an indefinite-length element whose contents start at `in`, found by
// walking its children up to the end-of-contents octets. `depth` is the level of the children.
ReadResult<std::size_t> indefinite_content_length(ByteView in, int depth) {
  // Each nested indefinite length costs one recursive call, so this limit also bounds the stack.
  if (depth > kMaxNesting) return std::unexpected(ReadError::NestingTooDeep);
  std::size_t p = 0;
  for (;;) {
    const ByteView rest = in.subspan(p);
    if (rest.size() < 2) return std::unexpected(ReadError::EndOfInput);
    // Must come before read_header, which would accept 00 00 as an empty element with tag 0. The
    // result leaves the marker out: contents 04 01 AA 00 00 give 3.
    if (is_end_of_contents(rest)) return p;
    auto h = read_header(rest);
    if (!h) return std::unexpected(h.error());
    std::size_t child_len = h->length;
    if (h->indefinite) {
      auto inner = indefinite_content_length(rest.subspan(h->header_len), depth + 1);
      if (!inner) return std::unexpected(inner.error());
      // The inner result excludes the child's own end marker, so its two octets are added here.
      child_len = *inner + 2;
    }
    // A header takes at least two octets, so every round moves forward. Children of definite
    // length are skipped without looking inside.
    p += h->header_len + child_len;
  }
}

}  // namespace

// A tag returned here does not promise that read() will succeed: for an indefinite length only the
// header has been examined, not the end marker.
std::optional<Tag> Reader::peek_tag() const {
  if (at_end()) return std::nullopt;
  auto h = read_header(input_.subspan(pos_));
  if (!h) return std::nullopt;
  return h->tag;
}

// The position moves only after the whole element has been measured, so a failed read leaves the
// reader where it was.
ReadResult<Element> Reader::read() {
  const ByteView rest = input_.subspan(pos_);
  auto h = read_header(rest);
  if (!h) return std::unexpected(h.error());
  Element el;
  el.tag = h->tag;
  el.depth = depth_;
  std::size_t total = 0;
  if (h->indefinite) {
    auto len = indefinite_content_length(rest.subspan(h->header_len), depth_ + 1);
    if (!len) return std::unexpected(len.error());
    el.content = rest.subspan(h->header_len, *len);
    // Counts the end marker too: 30 80 04 01 AA 00 00 has a header of 2 and contents of 3, so 7
    // octets are consumed.
    total = h->header_len + *len + 2;
  } else {
    el.content = rest.subspan(h->header_len, h->length);
    total = h->header_len + h->length;
  }
  el.encoding = rest.subspan(0, total);
  pos_ += total;
  return el;
}

// Covers this level only. Since read() steps over contents as a whole, a reader obtained from
// enter needs its own finish().
ReadResult<void> Reader::finish() const {
  if (!at_end()) return std::unexpected(ReadError::TrailingData);
  return {};
}

ReadResult<Reader> enter(const Element& el) {
  if (!el.tag.constructed) return std::unexpected(ReadError::InvalidContent);
  // An element from a reader at depth 99 opens at depth 100; one from a reader at depth 100 is
  // refused.
  if (el.depth + 1 > kMaxNesting) return std::unexpected(ReadError::NestingTooDeep);
  return Reader(el.content, el.depth + 1);
}

ReadResult<Element> expect(Reader& r, Tag tag) {
  if (r.at_end()) return std::unexpected(ReadError::EndOfInput);
  auto el = r.read();
  if (!el) return std::unexpected(el.error());
  // The comparison includes the constructed bit, so a constructed INTEGER does not match a
  // primitive one.
  if (el->tag != tag) return std::unexpected(ReadError::InvalidContent);
  return el;
}

namespace {
ReadResult<Reader> read_constructed(Reader& r, std::uint32_t number) {
  auto el = expect(r, Tag{TagClass::Universal, true, number});
  if (!el) return std::unexpected(el.error());
  return enter(*el);
}
}  // namespace

ReadResult<Reader> read_sequence(Reader& r) {
  return read_constructed(r, kSequence);
}
ReadResult<Reader> read_set(Reader& r) {
  return read_constructed(r, kSet);
}

ReadResult<Reader> read_explicit0(Reader& r) {
  if (r.at_end()) return std::unexpected(ReadError::EndOfInput);
  auto el = r.read();
  if (!el) return std::unexpected(el.error());
  if (el->tag.cls != TagClass::Context || el->tag.number != 0 || !el->tag.constructed) {
    return std::unexpected(ReadError::InvalidContent);
  }
  return enter(*el);
}

namespace {
// Appends the segments in order, depth first. Recursion is bounded because enter() raises the
// depth each time; on failure out may hold part of the string, which string_octets discards.
ReadResult<void> append_string_octets(const Element& el, std::uint32_t segment_tag, Bytes& out) {
  if (!el.tag.constructed) {
    out.insert(out.end(), el.content.begin(), el.content.end());
    return {};
  }
  auto children = enter(el);
  if (!children) return std::unexpected(children.error());
  while (!children->at_end()) {
    auto seg = children->read();
    if (!seg) return std::unexpected(seg.error());
    // The constructed bit is left out of the test because a segment may itself be split into
    // segments.
    if (seg->tag.cls != TagClass::Universal || seg->tag.number != segment_tag) {
      return std::unexpected(ReadError::InvalidContent);
    }
    if (auto ok = append_string_octets(*seg, segment_tag, out); !ok) return ok;
  }
  return {};
}
}  // namespace

// The tag of el itself is not checked, only those of its segments, so the caller must have
// accepted the outer tag already.
ReadResult<Bytes> string_octets(const Element& el, std::uint32_t segment_tag) {
  Bytes out;
  if (auto ok = append_string_octets(el, segment_tag, out); !ok) return std::unexpected(ok.error());
  return out;
}

ReadResult<Bytes> read_string(Reader& r, std::uint32_t tag_number) {
  if (r.at_end()) return std::unexpected(ReadError::EndOfInput);
  auto el = r.read();
  if (!el) return std::unexpected(el.error());
  if (el->tag.cls != TagClass::Universal || el->tag.number != tag_number) {
    return std::unexpected(ReadError::InvalidContent);
  }
  return string_octets(*el, tag_number);
}

ReadResult<std::uint64_t> read_uint(Reader& r, std::uint64_t max) {
  auto el = expect(r, Tag{TagClass::Universal, false, kInteger});
  if (!el) return std::unexpected(el.error());
  const ByteView c = el->content;
  if (c.empty()) return std::unexpected(ReadError::InvalidContent);
  // Refuses a redundant sign octet: 00 7F fails because 7F says the same, while 00 80 passes as
  // 128, since 80 alone would be negative.
  if (c.size() > 1 && ((c[0] == 0x00 && c[1] < 0x80) || (c[0] == 0xff && c[1] >= 0x80))) {
    return std::unexpected(ReadError::InvalidContent);
  }
  if (c[0] & 0x80) return std::unexpected(ReadError::IntegerOutOfRange);
  ByteView digits = c;
  // Dropping the sign octet lets a full 64-bit value, which needs nine octets, pass the size test
  // below.
  if (digits.size() > 1 && digits[0] == 0) digits = digits.subspan(1);
  if (digits.size() > 8) return std::unexpected(ReadError::IntegerOutOfRange);
  std::uint64_t v = 0;
  for (std::uint8_t b : digits) v = (v << 8) | b;
  if (v > max) return std::unexpected(ReadError::IntegerOutOfRange);
  return v;
}

ReadResult<ByteView> read_oid(Reader& r) {
  auto el = expect(r, Tag{TagClass::Universal, false, kOid});
  if (!el) return std::unexpected(el.error());
  const ByteView c = el->content;
  // A set top bit means that more octets follow, so the last octet must have it clear or the final
  // arc is cut off.
  if (c.empty() || (c.back() & 0x80)) return std::unexpected(ReadError::InvalidContent);
  bool arc_start = true;
  for (std::uint8_t b : c) {
    // As with tag numbers, 0x80 at the start of an arc is a padding zero; inside an arc it is a
    // valid digit.
    if (arc_start && b == 0x80) return std::unexpected(ReadError::InvalidContent);
    arc_start = (b & 0x80) == 0;
  }
  return c;
}

ReadResult<void> read_null(Reader& r) {
  auto el = expect(r, Tag{TagClass::Universal, false, kNull});
  if (!el) return std::unexpected(el.error());
  if (!el->content.empty()) return std::unexpected(ReadError::InvalidContent);
  return {};
}

// Expects octets that read_oid would accept; an arc still open at the end is not printed. For
// example, 2A 86 48 becomes 1.2.840.
std::string oid_text(ByteView oid) {
  std::string out;
  std::uint64_t arc = 0;
  bool first = true;
  bool overflow = false;
  for (std::uint8_t b : oid) {
    if (arc > (UINT64_MAX >> 7)) overflow = true;
    arc = (arc << 7) | (b & 0x7f);
    if (b & 0x80) continue;
    if (first) {
      // The first encoded value packs two arcs as top * 40 + second. The second stays below 40
      // under tops 0 and 1, so 80 and above belong to 2: 88 37 is 1079, printed as 2.999.
      const std::uint64_t top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
      out += std::to_string(top);
      out += '.';
      out += overflow ? std::string("?") : std::to_string(arc - top * 40);
      first = false;
    } else {
      out += '.';
      out += overflow ? std::string("?") : std::to_string(arc);
    }
    arc = 0;
    overflow = false;
  }
  return out;
}

}  // namespace ber
}  // namespace kavro::p12
