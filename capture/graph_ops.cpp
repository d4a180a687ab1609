/*
 * Creates the objects of a filter graph and searches a filter's pins for one that fits. The
 * functions that hand something back return a bool and write through their out pointers once every
 * step has succeeded, so on false the caller's pointers keep their old values. The searches take
 * the first fitting pin in the order the filter lists them.
 */
#include "capture/graph_ops.h"

namespace capture {

namespace pc = platform::capture;

// Takes ownership: the media type must come from new and is gone afterwards. Null is allowed.
void DeleteMediaType(pc::MediaType* media_type) {
  if (!media_type) return;
  if (media_type->format_size() != 0) media_type->format.reset();
  delete media_type;
}

bool MakeFilterGraph(std::shared_ptr<pc::FilterGraph>* graph, std::shared_ptr<pc::CaptureGraphBuilder>* builder,
                     std::shared_ptr<pc::MediaControl>* control) {
  if (!graph || !builder || !control) return false;
  std::shared_ptr<pc::FilterGraph> g;
  std::shared_ptr<pc::CaptureGraphBuilder> b;
  std::shared_ptr<pc::MediaControl> c;
  if (pc::Failed(pc::CreateFilterGraph(&g)) || !g) return false;
  if (pc::Failed(pc::CreateCaptureGraphBuilder(&b)) || !b) return false;
  if (pc::Failed(b->SetFiltergraph(g))) return false;
  if (pc::Failed(g->QueryMediaControl(&c)) || !c) return false;
  *graph = std::move(g);
  *builder = std::move(b);
  *control = std::move(c);
  return true;
}

namespace {

// One capability with the major type is enough. Failing that, the first media type the pin lists
// decides, and later ones are not looked at.
bool HasMajorType(pc::Pin& pin, const pc::Guid& major_type) {
  if (auto config = pin.stream_config()) {
    int count = 0, size = 0;
    if (config->GetNumberOfCapabilities(&count, &size) == pc::S_OK) {
      for (int i = 0; i < count; ++i) {
        pc::MediaType mt;
        if (config->GetStreamCaps(i, &mt) == pc::S_OK && mt.majortype == major_type) return true;
      }
    }
  }
  std::vector<pc::MediaType> types;
  return pin.EnumMediaTypes(&types) == pc::S_OK && !types.empty() && types.front().majortype == major_type;
}

bool HasDirection(pc::Pin& pin, pc::PinDirection direction) {
  pc::PinDirection d;
  return pin.QueryDirection(&d) == pc::S_OK && d == direction;
}

bool HasCategory(pc::Pin& pin, const pc::Guid& category) {
  pc::Guid actual;
  const pc::HRESULT hr = pin.QueryCategory(&actual);
  // A pin that does not support the category query matches whatever category was asked for; other
  // failures count as a mismatch.
  if (hr == pc::E_NOINTERFACE) return true;
  return hr == pc::S_OK && actual == category;
}

}  // namespace

bool FindPin(const std::shared_ptr<pc::Filter>& filter, const pc::Guid& major_type, const pc::Guid& category,
             pc::PinDirection direction, std::shared_ptr<pc::Pin>* pin) {
  if (!filter || !pin) return false;
  std::vector<std::shared_ptr<pc::Pin>> pins;
  if (pc::Failed(filter->EnumPins(&pins))) return false;
  for (auto& p : pins) {
    if (p && HasMajorType(*p, major_type) && HasDirection(*p, direction) && HasCategory(*p, category)) {
      *pin = p;
      return true;
    }
  }
  return false;
}

bool FindPinByDirection(const std::shared_ptr<pc::Filter>& filter, pc::PinDirection direction, const char* name,
                        std::shared_ptr<pc::Pin>* pin) {
  if (!filter || !pin) return false;
  std::vector<std::shared_ptr<pc::Pin>> pins;
  if (pc::Failed(filter->EnumPins(&pins))) return false;
  for (auto& p : pins) {
    if (!p || !HasDirection(*p, direction)) continue;
    // A null name accepts the first pin of this direction. Otherwise the name must match exactly,
    // and a pin whose name cannot be read is passed over.
    if (name) {
      std::string pin_name;
      if (p->QueryName(&pin_name) != pc::S_OK || pin_name != name) continue;
    }
    *pin = p;
    return true;
  }
  return false;
}

}  // namespace capture
