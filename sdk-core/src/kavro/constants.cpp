#include "kavro/constants.h"
