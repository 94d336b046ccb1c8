// Placement of one advert or widget: its location, whether a refresh timer asked for it, the UI
// node it goes under and its distances from that node's edges, its scale, and the screen size
// when it was made. A plain record passed by reference; the receiver may change it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/engine/object.h"
#include "platform/json/json.h"

namespace qo {

class QoAdParame {
 public:
  int32_t location = 0;        // QoAdLocation id
  bool isTimeRefresh = false;  // asked for by a refresh timer, not by the game
  // UI node the view goes under; none means the UI root "Canvas".
  engine::Ref<engine::GameObject> parent;
  // Distances in UI units from the parent's edges; negative means not set (0 is set).
  float left = -1;
  float top = -1;
  float right = -1;
  float bottom = -1;
  float scale = 1;            // uniform scale of the view
  int32_t winSizeWidth = 0;   // screen width in pixels when the record was made
  int32_t winSizeHeight = 0;  // screen height in pixels when the record was made

  // Every constructor takes the defaults above with the current screen size, then the values.
  QoAdParame();
  QoAdParame(int32_t location, bool isTimeRefresh);
  QoAdParame(engine::GameObject* parent, float left, float top, float right, float bottom);
  QoAdParame(engine::GameObject* parent, float left, float top, float right, float bottom,
             float scale);

  // "adParame: #location=2  #parent=Panel #left=0 #top=150 #right=-1 #bottom=-1 #scale=0.6"
  // (two blanks before #parent; the parent's name, empty when none).
  std::string toString() const;
  // The ten fields in order under their names, parent as null, as a host receives them.
  pt::Json toJson() const;
};

// The placement rule of the record: puts `view` under param.parent ("Canvas" when none, written
// back into the record) at the record's edge distances and scale, rectangles pivoting on their
// centre. A distance of 0 or more is set; top wins over bottom and left over right. No canvas:
// an Error line and the view stays where it is.
void setNodeTransform(engine::GameObject& view, QoAdParame& param);

}  // namespace qo
