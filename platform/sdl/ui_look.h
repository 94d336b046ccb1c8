// The pictures the game's interface names by sprite and ships no file for, drawn as shapes:
// rounded buttons and cards with a drop shadow and a lit top, pills, rings, and the icons (coin,
// video, lock, settings gear, sound and music on and off, a pointing finger, an arrow). Each
// look is a list of convex polygons in the rectangle's own frame (origin at its centre, y up,
// half sizes hw and hh), back to front, so any renderer can fill them. No SDL here.
#pragma once

#include <string>
#include <vector>

#include "platform/engine/color.h"
#include "platform/engine/math.h"

namespace sdl::look {

struct Piece {
  std::vector<engine::Vec2> points;  // convex, either winding
  engine::Color color;
};

// The pieces of the built-in picture `name` (matched without regard to case, by the words it
// contains: "button", "frame" (a rounded outline), "card", "pill", "ring", "icon_coin",
// "icon_video", "icon_lock", "icon_settings", "icon_sound_on", "icon_sound_off", "icon_music_on",
// "icon_music_off", "finger" or "hand", "arrow" with "left" for the mirrored one) in a rectangle of
// half size hw x hh, tinted by `tint` (its alpha scales every piece). False when the name is no
// built-in picture.
bool pieces(const std::string& name, float hw, float hh, engine::Color tint,
            std::vector<Piece>& out);

// A rounded rectangle centred at `c` (corner radius clamped to the half sizes).
std::vector<engine::Vec2> roundedRect(engine::Vec2 c, float hw, float hh, float radius,
                                      int cornerSteps = 6);
// A ring's quads from angle a0 to a1 (radians, counter-clockwise from +x).
void arc(engine::Vec2 c, float rInner, float rOuter, float a0, float a1, engine::Color col,
         std::vector<Piece>& out, int steps = 24);

}  // namespace sdl::look
