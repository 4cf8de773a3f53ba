#pragma once
// Another program's keymap change, as xmodmap makes one: every letter key
// given the keysyms of the next letter (the key that typed a types b, z
// types a, in both cases), in one ChangeKeyboardMapping request. Used by the
// X11 input tests and the manual check under Wine.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace orvane::test {

inline xcb_keysym_t next_letter(xcb_keysym_t sym) {
  if (sym >= 'a' && sym <= 'z') return sym == 'z' ? 'a' : sym + 1;
  if (sym >= 'A' && sym <= 'Z') return sym == 'Z' ? 'A' : sym + 1;
  return sym;
}

// Sends the request on `c` (no round trip); false when the mapping could
// not be read.
inline bool rotate_letters(xcb_connection_t* c) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const std::uint8_t first = setup->min_keycode;
  const std::uint8_t count = static_cast<std::uint8_t>(setup->max_keycode - first + 1);
  auto* map = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, count), nullptr);
  if (!map) return false;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
  std::vector<xcb_keysym_t> rotated(syms, syms + xcb_get_keyboard_mapping_keysyms_length(map));
  for (auto& sym : rotated) sym = next_letter(sym);
  xcb_change_keyboard_mapping(c, count, first, map->keysyms_per_keycode, rotated.data());
  std::free(map);
  return true;
}

}  // namespace orvane::test
