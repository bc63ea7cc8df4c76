// The Futopt class: the methods that act on the shared SDK of the CoreSDK it was taken from.
#include "shared_sdk.h"

#include "class_docs.h"

namespace kavro::py {

const TypeDef& futopt_class() {
  static const TypeDef def = operation_def("Futopt", {}, {});
  return def;
}

}  // namespace kavro::py
