#pragma once
// A bounds-checked BER reader (X.690): definite and indefinite lengths, high tag numbers, constructed
// strings. Every length and every nesting level read from the input is checked against the bytes that
// are really there before it is used, so no input can make the reader look outside its buffer.
//
// Thread-safety: plain values over caller-owned bytes; use one Reader per thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kavro::p12 {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Why a read failed. Callers that only need "unreadable" may ignore the kind.
enum class ReadError {
  EndOfInput,              // an element or length runs past the bytes available
  TrailingData,            // bytes left after the end of an element or of the input
  IntegerOutOfRange,       // an INTEGER or length that does not fit its field, or is negative
  NestingTooDeep,          // more than kMaxNesting constructed levels
  InvalidContent,          // wrong tag, bad encoding, identifier not allowed there, undecryptable content
  IterationCountTooLarge,  // a key derivation asks for more rounds than we are willing to run
};

// Short English text for diagnostics and test output.
const char* read_error_name(ReadError e);

template <typename T>
using ReadResult = std::expected<T, ReadError>;

namespace ber {

inline constexpr int kMaxNesting = 100;

enum class TagClass : std::uint8_t { Universal = 0, Application = 1, Context = 2, Private = 3 };

struct Tag {
  TagClass cls = TagClass::Universal;
  bool constructed = false;
  std::uint32_t number = 0;
  friend bool operator==(const Tag&, const Tag&) = default;
};

// Universal tag numbers used by the readers.
inline constexpr std::uint32_t kInteger = 2;
inline constexpr std::uint32_t kOctetString = 4;
inline constexpr std::uint32_t kNull = 5;
inline constexpr std::uint32_t kOid = 6;
inline constexpr std::uint32_t kUtf8String = 12;
inline constexpr std::uint32_t kSequence = 16;
inline constexpr std::uint32_t kSet = 17;
inline constexpr std::uint32_t kPrintableString = 19;
inline constexpr std::uint32_t kTeletexString = 20;
inline constexpr std::uint32_t kIa5String = 22;
inline constexpr std::uint32_t kBmpString = 30;

struct Element {
  Tag tag;
  ByteView content;   // the contents octets; for an indefinite length, without the end-of-contents
  ByteView encoding;  // the whole element: identifier, length, contents (and end-of-contents)
  int depth = 0;      // nesting level of the reader that produced this element
};

// Reads the elements that follow one another in a buffer. `depth` is the number of constructed
// levels already entered around the buffer (0 for a fresh parse).
class Reader {
 public:
  explicit Reader(ByteView input, int depth = 0) : input_(input), depth_(depth) {}

  bool at_end() const { return pos_ >= input_.size(); }
  int depth() const { return depth_; }

  // The tag of the next element, without consuming it; nothing at the end or on a bad identifier.
  std::optional<Tag> peek_tag() const;
  bool next_is(Tag tag) const { return peek_tag() == std::optional<Tag>(tag); }

  ReadResult<Element> read();

  // EndOfInput-free check that every element has been consumed.
  ReadResult<void> finish() const;

 private:
  ByteView input_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

// A reader over the children of a constructed element, one level deeper. Fails with NestingTooDeep
// past kMaxNesting and with InvalidContent for a primitive element.
ReadResult<Reader> enter(const Element& el);

// Reads one element of the given tag (InvalidContent for another tag, EndOfInput at the end).
ReadResult<Element> expect(Reader& r, Tag tag);
// SEQUENCE / SET: reads the element and returns a reader over its children.
ReadResult<Reader> read_sequence(Reader& r);
ReadResult<Reader> read_set(Reader& r);
// Explicit [0]: must be constructed.
ReadResult<Reader> read_explicit0(Reader& r);

// The octets of a string element, primitive or constructed. In the constructed form each segment is
// a string of universal tag `segment_tag` (itself primitive or constructed).
ReadResult<Bytes> string_octets(const Element& el, std::uint32_t segment_tag);
// Reads a universal string of the given tag number, in either form.
ReadResult<Bytes> read_string(Reader& r, std::uint32_t tag_number);
inline ReadResult<Bytes> read_octet_string(Reader& r) {
  return read_string(r, kOctetString);
}

// Non-negative, minimally encoded INTEGER no larger than `max`.
ReadResult<std::uint64_t> read_uint(Reader& r, std::uint64_t max);
// OBJECT IDENTIFIER: the contents octets, checked for a well-formed encoding.
ReadResult<ByteView> read_oid(Reader& r);
ReadResult<void> read_null(Reader& r);

// Dotted decimal text of OID contents octets (arcs beyond 64 bits are not expected from our callers
// and render as "?").
std::string oid_text(ByteView oid);

}  // namespace ber
}  // namespace kavro::p12
