#include "startup_sequence.h"
