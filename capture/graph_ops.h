// Small capture-graph operations the session is built with: releasing media
// type records, making an empty capture graph and finding a filter's pins.
// All of them run on the caller's (backend loop) thread.
#pragma once

#include <memory>

#include "platform/capture/graph.h"

namespace capture {

// Releases a heap media-type record: a null record is ignored; a record with a
// format block drops it first.
void DeleteMediaType(platform::capture::MediaType* media_type);

struct MediaTypeDeleter {
  void operator()(platform::capture::MediaType* media_type) const { DeleteMediaType(media_type); }
};
// A media-type record owned by its holder (a device's list).
using OwnedMediaType = std::unique_ptr<platform::capture::MediaType, MediaTypeDeleter>;

// A new capture graph: the graph, a capture graph builder attached to it and
// the graph's media control. False (and nothing handed back) when any of the
// three cannot be made. Logs nothing.
bool MakeFilterGraph(std::shared_ptr<platform::capture::FilterGraph>* graph,
                     std::shared_ptr<platform::capture::CaptureGraphBuilder>* builder,
                     std::shared_ptr<platform::capture::MediaControl>* control);

// The first pin of `filter` that has `major_type` (in one of its stream
// capabilities, else in its first media type), `direction` and `category` (a
// pin without a property set to read the category from counts as matching).
bool FindPin(const std::shared_ptr<platform::capture::Filter>& filter, const platform::capture::Guid& major_type,
             const platform::capture::Guid& category, platform::capture::PinDirection direction,
             std::shared_ptr<platform::capture::Pin>* pin);

// The first pin of `filter` with `direction` and, when `name` is not null,
// exactly that name.
bool FindPinByDirection(const std::shared_ptr<platform::capture::Filter>& filter,
                        platform::capture::PinDirection direction, const char* name,
                        std::shared_ptr<platform::capture::Pin>* pin);

}  // namespace capture
