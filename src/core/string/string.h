#pragma once

// The whole text toolkit.
#include "core/string/ansi.h"
#include "core/string/bounded.h"
#include "core/string/compare.h"
#include "core/string/format.h"
#include "core/string/inline_buffer.h"
#include "core/string/path.h"
#include "core/string/search.h"
#include "core/string/utf.h"
#include "core/string/wide_buffer.h"
