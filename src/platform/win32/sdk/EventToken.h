/*
 * Declares a token type holding a single signed 64-bit value, usable from C and C++.
 */
#pragma once
typedef struct EventRegistrationToken { __int64 value; } EventRegistrationToken;
