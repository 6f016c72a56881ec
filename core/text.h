#pragma once

// The text helpers are public: kelvo/text.h.
#include "kelvo/text.h"
