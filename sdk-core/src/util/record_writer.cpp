/*
 * Writes JSON and signature text from a sorted list of member slots, each pairing a key with a
 * value pointer and the function that appends it. put keeps the slots ordered and unique, and the
 * writers then walk them in that order. The MemberText form handed to each append function decides
 * whether a string is quoted and whether repeat marks stay. Values are read only when text is
 * written, not when they are put.
 */
#include "util/record_writer.h"

#include <algorithm>

#include "util/text.h"

namespace kavro::util {

namespace {

bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF): exactly the text
// the document writer writes unchanged.
bool well_formed_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t length = 0;
    // Range allowed for the second byte, narrowed by some lead bytes. ED A0 80 would encode the
    // surrogate U+D800: ED lowers high to 0x9F, so A0 fails.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Checked before p[1] is read, so a sequence cut off at the end of the text is rejected
    // without reading past it.
    if (static_cast<std::size_t>(end - p) < length) return false;
    if (p[1] < low || p[1] > high) return false;
    for (std::size_t i = 2; i < length; ++i) {
      if (!is_continuation(p[i])) return false;
    }
    p += length;
  }
  return true;
}

}  // namespace

void append_json_text(std::string& out, std::string_view text) {
  if (well_formed_utf8(text)) {
    append_json_string(out, text);
  } else {
    // The default error handler throws on invalid UTF-8; replace writes U+FFFD instead.
    out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

void append_document(std::string& out, const Json& value, MemberText form) {
  switch (form) {
    case MemberText::Json:
      out += dump_json(value);
      break;
    case MemberText::SignedTop:
      if (value.is_string()) {
        out += value.get_ref<const std::string&>();
        break;
      }
      [[fallthrough]];
    case MemberText::SignedNested:
      out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
      break;
  }
}

void MemberList::put(const MemberSlot& slot) {
  MemberSlot* end = data_ + size_;
  MemberSlot* at = std::lower_bound(data_, end, slot.key,
                                    [](const MemberSlot& a, std::string_view key) { return a.key < key; });
  if (at != end && at->key == slot.key) {
    *at = slot;
    return;
  }
  if (size_ == capacity_) {
    // Out of the owner's storage: continue on the heap.
    const auto offset = static_cast<std::size_t>(at - data_);
    // Filled before spill_ is replaced, because after an earlier growth data_ points into spill_
    // itself.
    std::vector<MemberSlot> grown;
    grown.reserve(std::max<std::size_t>(2 * capacity_, 16));
    grown.assign(data_, data_ + size_);
    spill_ = std::move(grown);
    data_ = spill_.data();
    capacity_ = spill_.capacity();
    at = data_ + offset;
    end = data_ + size_;
  }
  // Shifts the tail up one slot, last element first because the ranges overlap; a key that sorts
  // last moves nothing.
  std::move_backward(at, end, end + 1);
  *at = slot;
  ++size_;
}

void MemberList::append_json(std::string& out, MemberText form) const {
  const MemberText inner = form == MemberText::Json ? MemberText::Json : MemberText::SignedNested;
  out += '{';
  bool first = true;
  for (const MemberSlot& slot : members()) {
    // Skipped before the comma is written, so leaving the member out can't produce a leading or
    // doubled comma.
    if (inner == MemberText::Json && slot.key == kRepeatedKeysMember) continue;
    if (!first) out += ',';
    first = false;
    append_json_text(out, slot.key);
    out += ':';
    slot.append(out, slot.value, inner);
  }
  out += '}';
}

std::string MemberList::json_text() const {
  std::string out;
  out.reserve(16 + 24 * size_);
  append_json(out);
  return out;
}

std::string MemberList::keys_joined() const {
  std::string out;
  std::size_t length = 0;
  for (const MemberSlot& slot : members()) length += slot.key.size() + 1;
  out.reserve(length);
  bool first = true;
  for (const MemberSlot& slot : members()) {
    if (!first) out += ',';
    first = false;
    out += slot.key;
  }
  return out;
}

// Walks the same order as keys_joined, so positions match: members a = "x" and b = 1 give x,1 here
// and a,b there.
std::string MemberList::signed_values() const {
  std::string out;
  out.reserve(16 * size_);
  bool first = true;
  for (const MemberSlot& slot : members()) {
    if (!first) out += ',';
    first = false;
    slot.append(out, slot.value, MemberText::SignedTop);
  }
  return out;
}

}  // namespace kavro::util
