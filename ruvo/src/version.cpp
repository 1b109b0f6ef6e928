// The library's version, reported through the flat interface.
#include "ruvo.h"
