// _kavro_glue_probe: a test-only module over the glue layer. It reaches on demand what the
// product module reaches only on faults: C++ exceptions at the boundary, overlapping borrows, a
// class that cannot be made, and every argument kind of the binder.
#include "glue/python.h"

#include "class_docs.h"
#include "glue/enum_class.h"
#include "glue/gil.h"
#include "glue/model.h"
#include "glue/poisoning_mutex.h"
#include "py_model.h"
#include "util/interrupt.h"
#include "util/record.h"
#include "util/state_change.h"
#include "vocabulary/constants.h"

#include <fmt/format.h>
#include <boost/system/system_error.hpp>

#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace probe {

using namespace kavro::py;

struct Child {
  std::string label;
};

// The record behind the handwritten Python class. The optional members hold nullopt for arguments
// left out, which keeps a missing flag apart from False and a missing list apart from an empty
// one.
struct Sample {
  std::string text;
  std::int64_t number = 0;
  std::optional<std::int32_t> small;
  std::optional<bool> flag;
  std::optional<kavro::BSAction> side;
  std::optional<std::vector<Child>> children;
  std::optional<double> price;
};

// A record whose class cannot be made (its doc holds a NUL character).
struct Broken {
  int value = 0;
};

// Records with field tables, wrapped by new_py_model.
enum class Shade : std::uint8_t { Light, Dark };

struct Leaf {
  std::string label;
  std::optional<double> weight;
};

// Covers the member kinds a field table can meet here: text, integer, float, bool, enum, nested
// record and list of records, some also in optional form. sample_tree fills it.
struct Tree {
  std::string name;
  std::int64_t count = 0;
  double ratio = 0;
  std::optional<double> maybe;
  bool ok = false;
  Shade shade = Shade::Light;
  std::optional<Shade> maybe_shade;
  Leaf leaf;
  std::optional<std::vector<Leaf>> leaves;
  std::optional<std::string> note;
};

}  // namespace probe

// The names of the enum's members, one row per enumerator. A new enumerator needs its row here, as
// the Codec below takes its names from this table too.
template <>
struct kavro::EnumTable<probe::Shade> {
  static constexpr std::string_view kName = "Shade";
  static constexpr std::string_view kDoc = "";
  static constexpr std::array kRows = {
      EnumRow<probe::Shade>{probe::Shade::Light, "Light"},
      EnumRow<probe::Shade>{probe::Shade::Dark, "Dark"},
  };
};

template <>
struct kavro::util::Codec<probe::Shade> {
  static std::string_view name(probe::Shade shade) { return kavro::member_name(shade); }
};

template <>
inline constexpr auto kavro::util::kRecord<probe::Leaf> = RecordInfo{"Leaf", OptionalStyle::Bare};
// Each field has a short key, a Python name and a member pointer. kOptional goes with the
// std::optional members, here weight alone.
template <>
inline constexpr auto kavro::util::kFields<probe::Leaf> = kavro::util::FieldList{
    field("l", "label", &probe::Leaf::label),
    field("w", "weight", &probe::Leaf::weight, kOptional),
};

template <>
inline constexpr auto kavro::util::kRecord<probe::Tree> = RecordInfo{"Tree", OptionalStyle::Bare};
// Rows follow the declaration order of Tree, and the short keys must differ within the record: "m"
// is maybe, "ms" is maybe_shade. The four kOptional rows are exactly the four std::optional
// members.
template <>
inline constexpr auto kavro::util::kFields<probe::Tree> = kavro::util::FieldList{
    field("n", "name", &probe::Tree::name),
    field("c", "count", &probe::Tree::count).documented("數量"),
    field("r", "ratio", &probe::Tree::ratio),
    field("m", "maybe", &probe::Tree::maybe, kOptional),
    field("o", "ok", &probe::Tree::ok),
    field("s", "shade", &probe::Tree::shade),
    field("ms", "maybe_shade", &probe::Tree::maybe_shade, kOptional),
    field("lf", "leaf", &probe::Tree::leaf),
    field("ls", "leaves", &probe::Tree::leaves, kOptional),
    field("nt", "note", &probe::Tree::note, kOptional),
};

template <>
struct kavro::py::ModelClass<probe::Leaf> : RecordClass<probe::Leaf, RecordOptions{.text_form = false}> {};
template <>
struct kavro::py::ModelClass<probe::Tree> : RecordClass<probe::Tree, RecordOptions{.settable = true}> {};

namespace kavro::py {

// Declared here and defined near the end of the file. The functions between need to know that the
// specializations exist, while the definitions need the attribute and method tables that come
// later.
template <>
struct ModelClass<probe::Child> {
  static const TypeDef& def();
};
template <>
struct ModelClass<probe::Sample> {
  static const TypeDef& def();
};
template <>
struct ModelClass<probe::Broken> {
  static const TypeDef& def();
};

}  // namespace kavro::py

namespace probe {

constexpr PyGetSetDef kChildAttributes[] = {attribute<&Child::label>("label")};

// An attribute without kSettable is read-only from Python, so number keeps the value it got at
// construction while the others can be assigned.
constexpr PyGetSetDef kSampleAttributes[] = {
    attribute<&Sample::text, kSettable>("text", "the text"),
    attribute<&Sample::number>("number"),
    attribute<&Sample::small, kSettable>("small"),
    attribute<&Sample::flag, kSettable>("flag"),
    attribute<&Sample::side, kSettable>("side"),
    attribute<&Sample::children, kSettable>("children"),
    attribute<&Sample::price, kSettable>("price"),
};

constexpr std::string_view kSampleParams[] = {"text", "number", "small", "flag", "side", "children"};
// The first two parameters, text and number, are required; the remaining four may be left out.
constexpr Signature kSampleNew{"Sample.__new__", kSampleParams, 2};

// price is no constructor parameter: it starts as nullopt and gets a value only by assignment to
// the attribute. The record is complete before adopt_record moves it into an object of the
// requested type.
Ref sample_new(PyTypeObject* type, const Args& args) {
  Sample record{
      .text = args.get<std::string>(0),
      .number = args.get<std::int64_t>(1),
      .small = args.opt<std::int32_t>(2),
      .flag = args.opt<bool>(3),
      .side = args.opt<kavro::BSAction>(4),
      .children = args.opt<std::vector<Child>>(5),
      .price = std::nullopt,
  };
  return adopt_record<Sample>(type, std::move(record));
}

// Python calls this slot directly, without fastcall, so it needs its own boundary to keep C++
// exceptions from crossing into the interpreter. The text is built inside with_record as an owned
// string, so no reference to the record outlives the access.
PyObject* sample_repr(PyObject* self) {
  return boundary([&] {
    return to_str(
        with_record<Sample>(self, [](const Sample& s) { return fmt::format("Sample({})", s.text); }));
  });
}

constexpr std::string_view kDescribeParams[] = {"prefix", "suffix"};
constexpr Signature kDescribe{"Sample.describe", kDescribeParams, 1};
// Both arguments are owned strings before the record is entered, so a wrong argument fails without
// touching it. With prefix "<", text "ab" and no suffix the result is "<ab".
Ref describe(PyObject* self, const Args& args) {
  const std::string prefix = args.get<std::string>(0);
  const std::string suffix = args.opt<std::string>(1).value_or("");
  return to_str(with_record<Sample>(self, [&](const Sample& s) { return prefix + s.text + suffix; }));
}

constexpr Method kSampleMethods[] = {{&kDescribe, &fastcall<kDescribe, describe>, "Describe the sample."}};

// --- Probe: static methods, one per argument kind, plus the fault and borrow drivers ---

template <typename T>
Ref echo(PyObject*, const Args& args) {
  return to_python(args.get<T>(0));
}

constexpr std::string_view kTextParams[] = {"text"};
constexpr std::string_view kI64Params[] = {"i64"};
constexpr std::string_view kI32Params[] = {"i32"};
constexpr std::string_view kU64Params[] = {"u64"};
constexpr std::string_view kU16Params[] = {"u16"};
constexpr std::string_view kRealParams[] = {"real"};
constexpr std::string_view kFlagParams[] = {"flag"};
constexpr std::string_view kSideParams[] = {"side"};
constexpr std::string_view kSampleParam[] = {"sample"};
constexpr std::string_view kSamplesParams[] = {"samples"};
constexpr std::string_view kShapeParams[] = {"a", "b", "c", "d"};
constexpr std::string_view kOneRequired[] = {"only"};
// C++ has no arrays of length zero, so signatures without parameters take the first 0 elements of
// this one. The name in it reaches no signature.
constexpr std::string_view kNoParams[] = {"unused"};
constexpr std::string_view kFaultParams[] = {"kind"};
constexpr std::string_view kHoldParams[] = {"sample", "callback"};

constexpr Signature kText{"Probe.text", kTextParams, 1};
constexpr Signature kI64{"Probe.i64", kI64Params, 1};
constexpr Signature kI32{"Probe.i32", kI32Params, 1};
constexpr Signature kU64{"Probe.u64", kU64Params, 1};
constexpr Signature kU16{"Probe.u16", kU16Params, 1};
constexpr Signature kReal{"Probe.real", kRealParams, 1};
constexpr Signature kFlag{"Probe.flag", kFlagParams, 1};
constexpr Signature kSide{"Probe.side", kSideParams, 1};
constexpr Signature kSampleSig{"Probe.sample", kSampleParam, 1};
constexpr Signature kSamples{"Probe.samples", kSamplesParams, 1};
// Three of the four parameters are required, which leaves d as the one that may be missing.
constexpr Signature kShape{"Probe.shape", kShapeParams, 3};
constexpr Signature kOne{"Probe.one", kOneRequired, 1};
constexpr Signature kNone{"Probe.none", std::span(kNoParams).first(0), 0};
constexpr Signature kFault{"Probe.fault", kFaultParams, 1};
constexpr Signature kLocked{"Probe.locked", kFaultParams, 1};
constexpr Signature kNewLock{"Probe.new_lock", std::span(kNoParams).first(0), 0};
constexpr Signature kLockedFresh{"Probe.locked_fresh", kFaultParams, 1};
constexpr Signature kHoldRead{"Probe.hold_read", kHoldParams, 2};
constexpr Signature kHoldWrite{"Probe.hold_write", kHoldParams, 2};
constexpr Signature kWrapBroken{"Probe.wrap_broken", std::span(kNoParams).first(0), 0};
constexpr Signature kCatalogue{"Probe.catalogue", std::span(kNoParams).first(0), 0};
constexpr std::string_view kTreesParams[] = {"count", "empty_leaves"};
constexpr Signature kTrees{"Probe.trees", kTreesParams, 1};
constexpr Signature kTree{"Probe.tree", std::span(kNoParams).first(0), 0};

Ref sample_copy(PyObject*, const Args& args) {
  // The copy is taken at the call: the returned object is independent of the argument.
  return new_model<Sample>(args.get<Sample>(0));
}

Ref samples_texts(PyObject*, const Args& args) {
  std::vector<std::string> texts;
  // The temporary vector lives until the loop ends because the range expression is the vector
  // itself. Calling a member on it there that returns a reference would lose that protection
  // before C++23.
  for (const Sample& s : args.get<std::vector<Sample>>(0)) texts.push_back(s.text);
  return to_python(texts);
}

Ref shape(PyObject*, const Args& args) {
  Ref tuple = check(PyTuple_New(4));
  // PyTuple_SET_ITEM steals a reference, so release() hands over the one the Ref owns; without it
  // the object would be released twice.
  for (Py_ssize_t i = 0; i < 4; ++i) PyTuple_SET_ITEM(tuple.get(), i, args.object(i).release());
  return tuple;
}

// Each kind leaves the function by a different path, and the boundary around the call has to turn
// it into a Python exception. A kind that matches none returns None.
Ref fault(PyObject*, const Args& args) {
  const std::string kind = args.get<std::string>(0);
  if (kind == "fault") throw Fault("probe fault");
  if (kind == "std") throw std::out_of_range("index out of range in probe");
  // An int is no std::exception, so only a catch-all handler can stop it.
  if (kind == "unknown") throw 42;
  if (kind == "released") {
    // The exception leaves while the interpreter lock is released. Unwinding has to take the lock
    // back before an exception can be set in Python.
    without_gil([] { throw Fault("fault without the interpreter lock"); });
  }
  if (kind == "after a signal") {
    // A wait that a signal handler's exception ends, and a fault on the body's way out.
    without_gil([] {
      (void)kavro::util::sleep_interruptibly(std::chrono::seconds(5));
      // The result of the sleep is dropped, so the fault is thrown whether a signal ended the wait
      // early or the full 5 seconds passed.
      throw Fault("fault as the wait ended");
    });
  }
  if (kind == "python") raise(PyExc_ValueError, "ordinary error");
  if (kind == "chained") {
    // The KeyError is already set when the C++ exception starts, so the boundary meets a pending
    // Python error and a fault at once.
    PyErr_SetString(PyExc_KeyError, "pending");
    throw Fault("fault over a pending error");
  }
  return Ref::none();
}

// A section under a poisoning mutex of the probe: "ok" returns its argument, "fault" faults inside.
PoisoningMutex g_poisoning_mutex;
// The mutex is one object for the whole process and new_lock does not replace it. What a "fault"
// call does to it therefore still holds for later calls, and the order of calls matters.
Ref locked(PyObject*, const Args& args) {
  const std::string kind = args.get<std::string>(0);
  return to_python(g_poisoning_mutex.run([&] {
    if (kind == "fault") throw std::out_of_range("fault under the lock");
    return kind;
  }));
}

// Sections under a poisoning mutex of their own, made afresh by new_lock: "ok" returns its
// argument; the others fail inside as the system does when it refuses a resource (memory, a
// descriptor through the standard library or through Asio, a thread), after the section has begun to
// change what the mutex guards ("changed_then_no_memory"), or with an errno that is no resource.
std::unique_ptr<PoisoningMutex> g_fresh_mutex = std::make_unique<PoisoningMutex>();
Ref new_lock(PyObject*, const Args&) {
  // The assignment destroys the former mutex, so no section may still be running under it. The
  // initial value above lets locked_fresh work before the first new_lock.
  g_fresh_mutex = std::make_unique<PoisoningMutex>();
  return Ref::none();
}
// The outcome depends on the mutex's past as well as on kind; call new_lock first to see one
// failure by itself. A kind that matches no branch comes back as the return value, not just "ok".
Ref locked_fresh(PyObject*, const Args& args) {
  const std::string kind = args.get<std::string>(0);
  return to_python(g_fresh_mutex->run([&] {
    if (kind == "no_memory") throw std::bad_alloc();
    if (kind == "no_descriptor") throw std::system_error(EMFILE, std::generic_category(), "socket");
    if (kind == "no_descriptor_asio") {
      // Boost's system_error is not derived from std::system_error, so the same EMFILE arrives
      // here as another exception type, with a Boost category in place of the standard one.
      throw boost::system::system_error(boost::system::error_code(EMFILE, boost::system::system_category()),
                                        "eventfd_select_interrupter");
    }
    if (kind == "no_thread") throw std::system_error(EAGAIN, std::generic_category());
    if (kind == "changed_then_no_memory") {
      // This mark is the sole difference from "no_memory": the same bad_alloc follows, but after
      // the section has announced a change. It has to come before the throw to count.
      kavro::util::note_change_begun();
      throw std::bad_alloc();
    }
    if (kind == "other_errno") throw std::system_error(EINVAL, std::generic_category());
    return kind;
  }));
}

// A callback that raises gives a null result, which check turns into the C++ side's error path
// with the Python exception kept.
Ref call(PyObject* callback) {
  return check(PyObject_CallNoArgs(callback));
}

// The callback runs while the shared borrow is held, so whatever it does to the same sample
// overlaps with that borrow. The guard is a local and ends when the call returns or throws.
Ref hold_read(PyObject*, const Args& args) {
  PyObject* sample = args[0];
  // The check must come first: as_model reads the object as a Sample model, which would be
  // undefined for any other type.
  if (!PyObject_TypeCheck(sample, model_type<Sample>())) refuse(sample, "Sample");
  SharedBorrow borrow(as_model<Sample>(sample)->borrow);
  return call(args[1]);
}

Ref hold_write(PyObject*, const Args& args) {
  PyObject* sample = args[0];
  if (!PyObject_TypeCheck(sample, model_type<Sample>())) refuse(sample, "Sample");
  // Unlike in hold_read, the borrow is exclusive, so even a read of the sample from within the
  // callback overlaps with it.
  ExclusiveBorrow borrow(as_model<Sample>(sample)->borrow);
  return call(args[1]);
}

// The value 1 plays no part; the call exists to ask for the class of Broken, which has to be made
// before a record can be wrapped.
Ref wrap_broken(PyObject*, const Args&) {
  return new_model<Broken>(Broken{1});
}

// For i = 7 the name is "t7" and count is 7. The other values are fixed: floats without a
// fraction, empty optionals, and a label with quotes, a backslash, a newline and a non-ASCII
// character, which a text form has to render properly.
Tree sample_tree(std::int64_t i) {
  return Tree{
      .name = fmt::format("t{}", i),
      .count = i,
      .ratio = 100.0,
      .maybe = 100.0,
      .ok = true,
      .shade = Shade::Dark,
      .maybe_shade = std::nullopt,
      .leaf = Leaf{"a \"q\" \\ \n 漢", std::nullopt},
      .leaves = std::vector<Leaf>{Leaf{"x", 1.5}, Leaf{"y", std::nullopt}},
      .note = std::nullopt,
  };
}

// trees(count, empty_leaves=None): count records wrapped as one list.
Ref trees(PyObject*, const Args& args) {
  // A count of 3 gives t0, t1 and t2; zero or a negative count skips the loop and wraps an empty
  // list.
  std::vector<Tree> records;
  for (std::int64_t i = 0; i < args.get<std::int64_t>(0); ++i) {
    records.push_back(sample_tree(i));
    // This sets an optional that holds an empty vector, which is distinct from nullopt, the state
    // of a list that is absent.
    if (args.opt<bool>(1).value_or(false)) records.back().leaves = std::vector<Leaf>{};
  }
  return new_py_model_list(std::move(records));
}

Ref tree(PyObject*, const Args&) {
  return new_py_model(sample_tree(7));
}

// The constructor text signatures of the documentation catalogue, by class name.
Ref catalogue(PyObject*, const Args&) {
  const Signature* signatures[] = {
      &docs::kCoreSdkNew,           &docs::kOrderNew,
      &docs::kFutOptOrderNew,       &docs::kConditionNew,
      &docs::kConditionOrderNew,    &docs::kFutOptConditionOrderNew,
      &docs::kConditionDayTradeNew, &docs::kTPSLOrderNew,
      &docs::kFutOptTPSLOrderNew,   &docs::kTPSLWrapperNew,
      &docs::kFutOptTPSLWrapperNew, &docs::kSplitDescriptionNew,
      &docs::kTrailOrderNew,        &docs::kFutOptTrailOrderNew,
  };
  Ref out = check(PyDict_New());
  for (const Signature* sig : signatures) {
    const std::string_view qualname = sig->qualname;
    // The key is the part before the first dot: "Sample.__new__" would give "Sample". A name
    // without a dot would be kept whole, since substr accepts npos as its length.
    Ref key = to_str(qualname.substr(0, qualname.find('.')));
    // PyDict_SetItem takes its own references, so the Ref temporary may release its object at the
    // end of the statement.
    check_status(PyDict_SetItem(out.get(), key.get(), to_str(text_signature(*sig, false)).get()));
  }
  for (auto [name, doc] :
       {std::pair{"Stock", docs::kStock}, std::pair{"Accounting", docs::kAccounting},
        std::pair{"FutoptAccounting", docs::kFutoptAccounting}, std::pair{"Account", docs::kLoginAccount}}) {
    // The suffix keeps these entries apart from the signature entries, which use the bare class
    // name as key.
    check_status(PyDict_SetItem(out.get(), to_str(fmt::format("{}.__doc__", name)).get(), to_str(doc).get()));
  }
  return out;
}

// The trailing true marks a method as static, which is why the functions here leave their first
// parameter unnamed. As in the signature tables, a row's pointer and its fastcall argument must
// name the same Signature.
constexpr Method kProbeMethods[] = {
    {&kText, &fastcall<kText, echo<std::string>>, "", true},
    {&kI64, &fastcall<kI64, echo<std::int64_t>>, "", true},
    {&kI32, &fastcall<kI32, echo<std::int32_t>>, "", true},
    {&kU64, &fastcall<kU64, echo<std::uint64_t>>, "", true},
    {&kU16, &fastcall<kU16, echo<std::uint16_t>>, "", true},
    {&kReal, &fastcall<kReal, echo<double>>, "", true},
    {&kFlag, &fastcall<kFlag, echo<bool>>, "", true},
    {&kSide, &fastcall<kSide, echo<kavro::BSAction>>, "", true},
    {&kSampleSig, &fastcall<kSampleSig, sample_copy>, "", true},
    {&kSamples, &fastcall<kSamples, samples_texts>, "", true},
    {&kShape, &fastcall<kShape, shape>, "Binds four parameters.", true},
    {&kOne, &fastcall<kOne, shape>, "", true},
    {&kNone, &fastcall<kNone, shape>, "", true},
    {&kFault, &fastcall<kFault, fault>, "", true},
    {&kLocked, &fastcall<kLocked, locked>, "", true},
    {&kNewLock, &fastcall<kNewLock, new_lock>, "", true},
    {&kLockedFresh, &fastcall<kLockedFresh, locked_fresh>, "", true},
    {&kHoldRead, &fastcall<kHoldRead, hold_read>, "", true},
    {&kHoldWrite, &fastcall<kHoldWrite, hold_write>, "", true},
    {&kWrapBroken, &fastcall<kWrapBroken, wrap_broken>, "", true},
    {&kCatalogue, &fastcall<kCatalogue, catalogue>, "", true},
    {&kTrees, &fastcall<kTrees, trees>, "", true},
    {&kTree, &fastcall<kTree, tree>, "", true},
};

const TypeDef kProbeType{.name = "Probe", .methods = kProbeMethods};

}  // namespace probe

namespace kavro::py {

const TypeDef& ModelClass<probe::Child>::def() {
  // The local static is built on the first call, once even with several threads, and every later
  // call returns the same definition.
  static const TypeDef def = [] {
    TypeDef d = model_def<probe::Child>("Child");
    d.attributes = probe::kChildAttributes;
    return d;
  }();
  return def;
}

const TypeDef& ModelClass<probe::Sample>::def() {
  static const TypeDef def = [] {
    TypeDef d = model_def<probe::Sample>("Sample");
    d.constructor = &probe::kSampleNew;
    // The constructor template ties the signature to sample_new. The line before it names the same
    // signature for the definition, and the two have to agree.
    d.construct = &constructor<probe::kSampleNew, probe::sample_new>;
    d.repr = &probe::sample_repr;
    d.attributes = probe::kSampleAttributes;
    d.methods = probe::kSampleMethods;
    return d;
  }();
  return def;
}

const TypeDef& ModelClass<probe::Broken>::def() {
  // The length is given because a string_view made from the bare literal would stop at the NUL: 3
  // characters in place of the 10 of "nul", the NUL and "inside".
  static constexpr std::string_view kDoc{"nul\0inside", 10};
  static const TypeDef def = [] {
    TypeDef d = model_def<probe::Broken>("Broken");
    d.doc = kDoc;
    return d;
  }();
  return def;
}

}  // namespace kavro::py

namespace {

// The size of -1 tells Python that the module keeps its state in globals, as the two mutexes above
// do, and so cannot be loaded into sub-interpreters.
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "_kavro_glue_probe", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr};

kavro::py::Ref init() {
  using namespace kavro::py;
  // As the product module does: waits on the main thread let its signal handlers run.
  note_main_thread();
  Ref module = check(PyModule_Create(&kModule));
  auto add = [&](const char* name, PyTypeObject* type) {
    // PyModule_AddObjectRef does not steal the reference, unlike PyModule_AddObject, so the type
    // pointer needs no extra count beforehand.
    check_status(PyModule_AddObjectRef(module.get(), name, reinterpret_cast<PyObject*>(type)));
  };
  // Leaf, Tree and Broken are not added, so Python code reaches them only through the methods of
  // Probe.
  add("Sample", model_type<probe::Sample>());
  add("Child", model_type<probe::Child>());
  add("Probe", type_object(probe::kProbeType));
  add("BSAction", enum_type<kavro::BSAction>());
  return module;
}

}  // namespace

// The import system looks for PyInit_ followed by the module's name, so renaming the module means
// changing this function and the string in kModule together.
PyMODINIT_FUNC PyInit__kavro_glue_probe() {
  return kavro::py::boundary(init);
}
