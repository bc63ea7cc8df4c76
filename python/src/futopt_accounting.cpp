// The FutoptAccounting class: the methods that act on the shared SDK of the CoreSDK it was taken from.
#include "shared_sdk.h"

#include "class_docs.h"

namespace kavro::py {

const TypeDef& futopt_accounting_class() {
  static const TypeDef def = operation_def("FutoptAccounting", docs::kFutoptAccounting, {});
  return def;
}

}  // namespace kavro::py
