#include "vocabulary/constants.h"
