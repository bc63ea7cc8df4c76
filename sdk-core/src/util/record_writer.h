#pragma once
// A record's JSON text written straight from its field table, without a document in between: the
// same bytes as dump_json(write_record(record)) (util/record.h), so a request's parameter object
// costs a few allocations instead of one per key and value.
//
//   RecordObject object(command);        // the object's members in key byte order, by reference
//   object.members().put({"_sigs", &serial, &append_member<std::string>});
//   std::string text = object.members().json_text();
//
// What carries over from write_record, and how:
//  - keys in byte order; a member written later replaces an earlier one of the same key (a
//    flattened record's keys, then the enclosing record's own), as assigning into an object does;
//  - absent optionals are left out; a field's own writer (write_with) gives a document value,
//    which is kept alive by the RecordObject and written as dump_json writes it;
//  - strings as dump_json writes them: valid UTF-8 through util/text.h's JSON string writer, any
//    other string through the document writer itself (its replacement of bad bytes is its own);
//  - numbers: integers in decimal, doubles through the document writer; enumerations by their
//    request code when their Codec names it (`code`), through their Codec's document otherwise.
// The members are held by reference: the record and anything put must outlive the list.
//
// Pure functions over their arguments; safe from any thread.

#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/json.h"
#include "util/record.h"

namespace kavro::util {

// How a member's value is appended.
enum class MemberText : std::uint8_t {
  Json,          // compact JSON text
  SignedTop,     // what a signature covers: a string's own bytes, anything else its compact JSON
  SignedNested,  // inside a signed value: compact JSON, document values with their repeat marks
};

// One member of an object being written.
struct MemberSlot {
  std::string_view key;
  const void* value = nullptr;
  void (*append)(std::string& out, const void* value, MemberText form) = nullptr;
};

// The members of one object in key byte order, each key once (the last put wins). Holds the first
// members in storage its owner gives, more on the heap.
class MemberList {
 public:
  explicit MemberList(std::span<MemberSlot> storage) : data_(storage.data()), capacity_(storage.size()) {}
  MemberList(const MemberList&) = delete;
  MemberList& operator=(const MemberList&) = delete;

  void put(const MemberSlot& slot);
  std::span<const MemberSlot> members() const { return {data_, size_}; }

  // The object's compact text `{"k":v,...}` (without repeat marks), or inside a signed value
  // (MemberText::SignedNested) the document's own dump, marks included.
  void append_json(std::string& out, MemberText form = MemberText::Json) const;
  std::string json_text() const;
  // The keys joined by ',' and the values (MemberText::SignedTop) joined by ','.
  std::string keys_joined() const;
  std::string signed_values() const;

 private:
  MemberSlot* data_;
  std::size_t size_ = 0;
  std::size_t capacity_;
  std::vector<MemberSlot> spill_;
};

// A JSON string as dump_json writes it (escapes, and the document writer's form of text that is
// not UTF-8).
void append_json_text(std::string& out, std::string_view text);

// A document value: dump_json's text, or in a signed form the document's own dump (repeat marks
// kept), a string at the top as its own bytes.
void append_document(std::string& out, const Json& value, MemberText form);

// An enumeration whose Codec writes the JSON string of a code it can also give as text.
template <typename X>
concept CodecCoded = requires(const X& x) {
  { Codec<X>::code(x) } -> std::convertible_to<std::string_view>;
};

template <Record T>
class RecordObject;

// A value by its type, as write_value would make it and dump_json write it.
template <typename M>
void append_value(std::string& out, const M& v, MemberText form);

template <typename M>
void append_member(std::string& out, const void* value, MemberText form) {
  append_value(out, *static_cast<const M*>(value), form);
}

namespace record_writer_detail {

template <typename M>
struct RecordOf {
  static constexpr bool kValue = Record<M>;
  using type = M;
};
template <typename M>
struct RecordOf<std::optional<M>> {
  static constexpr bool kValue = Record<M>;
  using type = M;
};

// What an object of T needs in place: its members (flattened records' fields included; a
// flattened field written by a document adds its keys on the heap) and the document values its
// writers make (fields with their own writer, flattened values that are not records).
struct ObjectSize {
  std::size_t slots = 0;
  std::size_t held = 0;
};

template <Record T>
consteval ObjectSize object_size() {
  ObjectSize n;
  for_each_field<T>([&](const auto&, auto index) {
    constexpr auto& f = detail::slot<decltype(index)::value>(kFields<T>);
    using M = typename std::remove_cvref_t<decltype(f)>::Member;
    if constexpr (!f.on_wire()) {
    } else if constexpr (f.flatten && !f.has_writer && RecordOf<M>::kValue) {
      constexpr ObjectSize inner = object_size<typename RecordOf<M>::type>();
      n.slots += inner.slots;
      n.held += inner.held;
    } else if constexpr (f.flatten || f.has_writer) {
      n.held += 1;
      if (!f.flatten) n.slots += 1;
    } else {
      n.slots += 1;
    }
  });
  return n;
}

}  // namespace record_writer_detail

// The members of a record's object, in key byte order, referring to the record. Not copyable:
// the list refers to the object's own storage.
template <Record T>
class RecordObject {
 public:
  explicit RecordObject(const T& record) : list_(slots_) { collect(record); }
  RecordObject(const RecordObject&) = delete;
  RecordObject& operator=(const RecordObject&) = delete;

  MemberList& members() { return list_; }
  const MemberList& members() const { return list_; }

 private:
  // The three a signature adds too.
  static constexpr std::size_t kSlots = record_writer_detail::object_size<T>().slots + 3;
  static constexpr std::size_t kHeld = record_writer_detail::object_size<T>().held;

  const Json& hold(Json value) {
    held_[held_size_] = std::move(value);
    return held_[held_size_++];
  }

  void put_document_members(const Json& object) {
    if (!object.is_object()) return;
    // Repeat marks too: a signature covers them, and the JSON text leaves them out.
    for (const auto& [k, v] : object.template get_ref<const Json::object_t&>()) {
      list_.put({k, &v, &append_member<Json>});
    }
  }

  template <Record R>
  void collect(const R& record) {
    for_each_field<R>([&](const auto&, auto index) {
      constexpr auto& f = detail::slot<decltype(index)::value>(kFields<R>);
      using M = typename std::remove_cvref_t<decltype(f)>::Member;
      if constexpr (f.on_wire()) {
        const M& member = f.get(record);
        if constexpr (f.has_writer) {
          std::optional<Json> value = f.writer(member);
          if (!value) return;
          const Json& held = hold(std::move(*value));
          if constexpr (f.flatten) {
            put_document_members(held);
          } else {
            list_.put({f.key, &held, &append_member<Json>});
          }
        } else if constexpr (f.flatten && record_writer_detail::RecordOf<M>::kValue) {
          if constexpr (kIsOptional<M>) {
            if (member) collect(*member);
          } else {
            collect(member);
          }
        } else if constexpr (f.flatten) {
          if constexpr (kIsOptional<M>) {
            if (member) put_document_members(hold(write_value(*member)));
          } else {
            put_document_members(hold(write_value(member)));
          }
        } else if constexpr (kIsOptional<M>) {
          if (member) list_.put({f.key, &*member, &append_member<typename M::value_type>});
        } else {
          list_.put({f.key, &member, &append_member<M>});
        }
      }
    });
  }

  std::array<MemberSlot, kSlots> slots_{};
  std::array<Json, kHeld> held_{};
  std::size_t held_size_ = 0;
  MemberList list_;
};

template <typename M>
void append_value(std::string& out, const M& v, MemberText form) {
  // Inside a value, a signature covers the JSON text of strings too.
  const MemberText inner = form == MemberText::Json ? MemberText::Json : MemberText::SignedNested;
  if constexpr (kIsOptional<M>) {
    if (v) {
      append_value(out, *v, form);
    } else {
      out += "null";
    }
  } else if constexpr (kIsVector<M>) {
    out += '[';
    bool first = true;
    for (const auto& element : v) {
      if (!first) out += ',';
      first = false;
      append_value(out, element, inner);
    }
    out += ']';
  } else if constexpr (Record<M>) {
    RecordObject<M> object(v);
    object.members().append_json(out, inner);
  } else if constexpr (CodecCoded<M>) {
    const std::string_view code = Codec<M>::code(v);
    if (form == MemberText::SignedTop) {
      out += code;
    } else {
      append_json_text(out, code);
    }
  } else if constexpr (CodecWritable<M>) {
    append_document(out, Json(Codec<M>::write(v)), form);
  } else if constexpr (std::same_as<M, std::string>) {
    if (form == MemberText::SignedTop) {
      out += v;
    } else {
      append_json_text(out, v);
    }
  } else if constexpr (std::same_as<M, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<M>) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, end);
  } else if constexpr (std::is_arithmetic_v<M> || std::same_as<M, Json>) {
    append_document(out, Json(v), form);
  } else {
    static_assert(detail::kAlwaysFalse<M>, "no JSON writer for this member type: give the field a writer");
  }
}

}  // namespace kavro::util
