// The synthetic camera's extension units: the simulated chip behind them.
#pragma once

#include <memory>

#include "platform/capture/controls/xu.h"
#include "platform/chipsim/chip.h"

namespace platform::capture::controls {

// Passes extension-unit requests on to a simulated chip it shares ownership of, and returns the
// chip's result code unchanged. The unit list is parsed from the chip's descriptors on each call,
// with the parser V4l2Xu uses for a real camera.
class SyntheticXu final : public XuTransport {
 public:
  explicit SyntheticXu(std::shared_ptr<chipsim::Chip> chip) : chip_(std::move(chip)) {}
  std::vector<ExtensionUnit> Units() override { return ParseExtensionUnits(chip_->Descriptors()); }
  int Query(uint8_t unit_id, uint8_t selector, XuQuery query, uint8_t* data,
            uint16_t length) override {
    return chip_->Query(unit_id, selector, static_cast<uint8_t>(query), data, length);
  }
  const std::shared_ptr<chipsim::Chip>& chip() const { return chip_; }

 private:
  std::shared_ptr<chipsim::Chip> chip_;
};

}  // namespace platform::capture::controls
