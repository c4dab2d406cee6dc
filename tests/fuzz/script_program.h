// Random BASIC programs for the plug-in: bytes decode to a main sequence of
// script calls and to user functions whose bodies are such sequences, run
// through the fake host so that calls are made from inside every event.
//
// Encoding, read until the bytes run out (missing bytes read as 0):
//   call      := target:u8 function:u8 argument...
//   target    % 8: 0..3 append to the body of user function F0..F3,
//                  4..7 append to the main sequence
//   function  % 75: the row of the declaration table
//   arguments follow the row's parameters:
//     integer   sel:u8; sel % 4: 0 an id seen so far (index:u8), 1 zero,
//               2 any 32-bit integer (4 bytes), 3 a small integer (i8)
//     real      sel:u8; sel % 16: 0..11 a special value (0, 1, -1, 1/60,
//               0.5, 10, NaN, +Inf, -Inf, -0, a denormal, 1e30), 12..13
//               any 32-bit real (4 bytes), 14 -1e30, 15 a small real (u8/8-16)
//     string    sel:u8; sel % 6: 0..3 "F0".."F3", 4 "", 5 a name of no
//               user function
//     vector    three reals
//     matrix    sel:u8; sel % 4: 0 identity, 1 a translation (three reals),
//               2 any 16 reals, 3 a scale on the diagonal (three reals)
//     by-reference real: nothing
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace script_program {

// At most this many calls are decoded from one input.
inline constexpr std::size_t kMaxCalls = 64;
// User functions run nested at most this deep; deeper events run no body.
inline constexpr int kMaxDepth = 4;
// At most this many script calls are made for one input, nested ones
// included, so that handlers that update their own world stay bounded.
inline constexpr int kCallBudget = 2048;
// At most this many worlds are created for one input, since each world of
// the physics library takes megabytes; further "NewtonCreate" calls are
// skipped.
inline constexpr int kMaxWorlds = 6;

// Runs the program the bytes decode to, then destroys every world it left
// and checks what must hold afterwards. Returns what went wrong, or an
// empty string.
std::string Run(const std::uint8_t* data, std::size_t size);

}  // namespace script_program
