#pragma once
// zevo::Exception, the program's one exception type, is defined in
// util/exception.h; this header forwards to it for the layers above util.
#include "util/exception.h"
