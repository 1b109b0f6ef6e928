#include "ruvo.h"
