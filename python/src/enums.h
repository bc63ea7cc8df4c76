#pragma once
// The Python classes of the core's enumerations. Each is the enumeration-class template
// (glue/enum_class.h) applied to the core's table, so members, names and docs have one source.

#include "glue/enum_class.h"
#include "vocabulary/condition_constants.h"
#include "vocabulary/constants.h"
