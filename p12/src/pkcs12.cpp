#include "pkcs12.h"
