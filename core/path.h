#pragma once

// getName, getExtension and withParent are public: kelvo/file.h. They and File::parentPath split a
// path by the one set of rules, the platform's.
#include "kelvo/file.h"
