/*
 * Scans for cameras, turns each into a device with a list of usable media types, and wires a
 * device and a sample grabber into a filter graph that a session starts and stops. Frames flow
 * from the device's filter through the grabber to the callback, and from there to the delegate.
 * The grabber knows the callback only by plain pointer, so the callback must be detached before it
 * is released, both when opening fails and when a session ends. Stopping follows a fixed order:
 * first the graph, then a drain of the callback, so that no frame arrives late. Scan problems skip
 * a pin or a device, while a failure to open a session yields a null session and a log line.
 */
#include "capture/capture.h"

#include <stdexcept>

#include "platform/log/logger.h"
#include "capture/callback.h"
#include "capture/names.h"
#include "capture/utf8.h"
#include "platform/capture/source.h"

namespace capture {

namespace pc = platform::capture;

namespace {

constexpr int kMinCapabilityRecordSize = 128;
// Looked for as a case-sensitive part of the device path, so a path spelled in capitals does not
// match.
constexpr char kRecoveryModePath[] = "usb#vid_0c45&pid_636d";
constexpr char kDeviceLostText[] = "OS-level exception. Likely DShow segmentation fault. Ignoring.";

// Width and height are passed on as stored, sign included, and a type without a video header gives
// 0 x 0. Both sides of the comparison in SetResolution come from such values.
Resolution SizeOf(const pc::MediaType& mt) {
  const pc::VideoInfoHeader* vih = mt.video_info();
  return vih ? Resolution{vih->bmiHeader.biWidth, vih->bmiHeader.biHeight} : Resolution{0, 0};
}

// Both fields are needed: the major type says the stream is video, and the format type says the
// format block is laid out as a VideoInfoHeader.
bool IsVideoInfo(const pc::MediaType& mt) {
  return mt.formattype == pc::FORMAT_VideoInfo && mt.majortype == pc::MEDIATYPE_Video;
}

}  // namespace

// Failing to bind the device, read its texts or list its pins ends the attempt with an error. A
// problem with one pin only moves on to the next, and the first output pin with a usable type
// supplies the device.
Result<DShowDevice> MakeDevice(const std::shared_ptr<pc::Moniker>& moniker) {
  std::shared_ptr<pc::Filter> filter;
  if (!moniker || pc::Failed(moniker->BindToFilter(&filter)) || !filter)
    return Error("failed to bind the device to a base filter");
  std::shared_ptr<pc::PropertyBag> bag;
  if (pc::Failed(moniker->BindToStorage(&bag)) || !bag) return Error("failed to bind the device storage to a property bag");
  std::string path, name;
  if (pc::Failed(bag->Read("DevicePath", &path))) return Error("failed to read the device path");
  if (pc::Failed(bag->Read("FriendlyName", &name))) return Error("failed to read the friendly name");
  // Both texts end up in JSON, which refuses anything but UTF-8.
  path = CleanUtf8(path);
  name = CleanUtf8(name);

  std::vector<std::shared_ptr<pc::Pin>> pins;
  if (pc::Failed(filter->EnumPins(&pins))) return Error("failed to enumerate pins");
  for (const auto& pin : pins) {
    pc::PinDirection direction;
    // The direction is set only by a successful query, so the failure check must come before it is
    // read.
    if (!pin || pc::Failed(pin->QueryDirection(&direction))) {
      log_warn("capture", "failed to get the pin direction");
      continue;
    }
    if (direction != pc::PinDirection::kOutput) continue;
    std::shared_ptr<pc::StreamConfig> config = pin->stream_config();
    if (!config) {
      log_warn("capture", "failed to get the stream config");
      continue;
    }
    int count = 0, size = 0;
    if (pc::Failed(config->GetNumberOfCapabilities(&count, &size))) {
      log_warn("capture", "failed to get the stream config capabilities number");
      continue;
    }
    if (size < kMinCapabilityRecordSize) {
      log_warn("capture", "invalid video stream config capabilities size");
      continue;
    }
    std::vector<OwnedMediaType> mjpg, yuy2;
    for (int i = 0; i < count; ++i) {
      OwnedMediaType mt(new pc::MediaType);
      // Compared with S_OK rather than tested for failure, so a success code that brings no entry,
      // such as S_FALSE, is skipped too.
      if (config->GetStreamCaps(i, mt.get()) != pc::S_OK) {
        log_warn("capture", "failed to get the video stream config capabilities");
        continue;
      }
      if (!IsVideoInfo(*mt)) continue;
      // The block must hold a whole header before SizeOf reads the width and height from it.
      if (mt->format_size() < sizeof(pc::VideoInfoHeader)) {
        log_warn("capture", "invalid video info header size");
        continue;
      }
      const char* subtype_name = SubtypeName(mt->subtype);
      if (mt->subtype == pc::MEDIASUBTYPE_MJPG || mt->subtype == pc::MEDIASUBTYPE_YUY2) {
        const Resolution r = SizeOf(*mt);
        log_debug("capture", "%s: found subtype: %s, resolution: %dx%d", name.c_str(), subtype_name, r.first,
                  r.second);
        (mt->subtype == pc::MEDIASUBTYPE_MJPG ? mjpg : yuy2).push_back(std::move(mt));
      } else {
        log_warn("capture", "%s: unsupported media subtype: %s", name.c_str(), subtype_name);
      }
    }
    // The two formats are never mixed: with 3 MJPG and 5 YUY2 types the device offers just the 3
    // MJPG ones, and YUY2 is used only when there is no MJPG at all.
    std::vector<OwnedMediaType>& usable = mjpg.empty() ? yuy2 : mjpg;
    if (usable.empty()) {
      log_warn("capture", "failed to find any valid media type");
      continue;
    }
    // The path, name and filter are moved away here, which is sound only because the loop ends
    // with this return; an iteration after it would find them empty.
    return std::make_shared<DShowDevice>(std::move(path), std::move(name), std::move(filter), std::move(config),
                                         std::move(usable));
  }
  return Error("failed to find a valid pin");
}

bool ScanDevices(std::vector<std::shared_ptr<Device>>& devices) {
  log_debug("capture", "raw scan");
  std::shared_ptr<pc::DeviceEnumerator> enumerator;
  if (pc::Failed(pc::CreateSystemDeviceEnum(&enumerator)) || !enumerator) {
    log_error("capture", "failed to create CLSID_SystemDeviceEnum");
    return false;
  }
  std::shared_ptr<pc::EnumMoniker> monikers;
  // An empty category answers S_FALSE, which is a success code, so testing for failure alone would
  // let it through.
  if (enumerator->CreateClassEnumerator(pc::CLSID_VideoInputDeviceCategory, &monikers) != pc::S_OK || !monikers) {
    log_error("capture", "failed to create CLSID_VideoInputDeviceCategory");
    return false;
  }
  // Cleared only once the enumeration exists, so a failed scan leaves the caller's earlier list as
  // it was.
  devices.clear();
  std::shared_ptr<pc::Moniker> moniker;
  while (monikers->Next(&moniker) == pc::S_OK) {
    Result<DShowDevice> made = MakeDevice(moniker);
    moniker.reset();
    // A device that cannot be made is logged and left out, and the scan goes on and still returns
    // true.
    if (made.error.has_error()) {
      log_warn("capture", "failed to make a device: %s", made.error.text());
    } else if (!made.value) {
      log_warn("capture", "failed to make a device: the device is null");
    } else {
      devices.push_back(std::move(made.value));
    }
  }
  return true;
}

DShowDevice::DShowDevice(std::string path, std::string name, std::shared_ptr<pc::Filter> filter,
                         std::shared_ptr<pc::StreamConfig> stream_config, std::vector<OwnedMediaType> media_types)
    : Device(std::move(path), std::move(name)),
      filter(std::move(filter)),
      stream_config(std::move(stream_config)),
      media_types(std::move(media_types)) {}

// One entry for each media type, in the same order, so equal sizes appear repeatedly;
// SetResolution picks the first of them.
bool DShowDevice::GetResolutions(std::vector<Resolution>& resolutions) {
  for (const auto& mt : media_types) resolutions.push_back(SizeOf(*mt));
  return true;
}

namespace {

// Builds the graph without running it. The callback is attached before the graph is connected, and
// every early return undoes that through Detach.
Result<Session> OpenSession(const std::shared_ptr<DShowDevice>& device, const std::shared_ptr<Delegate>& delegate) {
  std::shared_ptr<pc::SampleGrabber> grabber;
  // A call that succeeds but gives no grabber has no error code of its own, so it is reported as
  // E_NOINTERFACE.
  if (pc::HRESULT hr = pc::CreateSampleGrabber(&grabber); pc::Failed(hr) || !grabber)
    return Error::Format("failed to create a sample grabber: {}", HResultName(pc::Failed(hr) ? hr : pc::E_NOINTERFACE));
  if (pc::HRESULT hr = grabber->SetOneShot(false); pc::Failed(hr))
    return Error::Format("failed to disable one shot in the sample grabber: {}", HResultName(hr));
  if (pc::HRESULT hr = grabber->SetBufferSamples(true); pc::Failed(hr))
    return Error::Format("failed to enable buffer samples in the sample grabber: {}", HResultName(hr));
  if (device->media_types.empty()) return Error("the device media types is empty");
  // Refers into the device's list, which stays valid because the caller holds the device. The
  // callback and the grabber both start from this same type, so the callback interprets samples as
  // the format the grabber asks for.
  const pc::MediaType& first = *device->media_types.front();
  auto callback = std::make_shared<DShowCallback>(delegate, first);
  // The 0 selects SampleCB as the method to call; BufferCB, the other choice, is not implemented
  // by the callback.
  if (pc::HRESULT hr = grabber->SetCallback(callback.get(), 0); pc::Failed(hr))
    return Error::Format("failed to set callback to the sample grabber: {}", HResultName(hr));
  // From here on the grabber points at the callback: detach it again on every
  // way out, before the callback is released.
  struct Detach {
    // Keeps its own share of the grabber, so it works even after the local one is moved. Being
    // declared after `callback`, it is destroyed before it, which gives the needed order.
    std::shared_ptr<pc::SampleGrabber> grabber;
    bool armed = true;
    ~Detach() {
      if (armed) grabber->SetCallback(nullptr, 0);
    }
  } detach{grabber};
  if (pc::HRESULT hr = grabber->SetMediaType(first); pc::Failed(hr))
    return Error::Format("failed to set the media type for sample grabber: {}", HResultName(hr));

  std::shared_ptr<pc::FilterGraph> graph;
  std::shared_ptr<pc::CaptureGraphBuilder> builder;
  std::shared_ptr<pc::MediaControl> control;
  if (!MakeFilterGraph(&graph, &builder, &control)) return Error("failed to create a filter graph");
  if (pc::HRESULT hr = graph->AddFilter(device->filter, "Video Capture"); pc::Failed(hr))
    return Error::Format("failed to add the video capture filter {}", HResultName(hr));
  if (pc::HRESULT hr = graph->AddFilter(grabber, "Sample Grabber"); pc::Failed(hr))
    return Error::Format("failed to add the sample grabber filter: {}", HResultName(hr));

  // The session is still made, with both filters in the graph but unconnected, so no samples flow,
  // while the device's filter stays reachable through the session.
  if (device->path.find(kRecoveryModePath) != std::string::npos) {
    log_warn("capture", "the device is in recovery mode of Tessik, skipping the graph connection");
  } else {
    std::shared_ptr<pc::Pin> out, in;
    if (!FindPin(device->filter, pc::MEDIATYPE_Video, pc::PIN_CATEGORY_CAPTURE, pc::PinDirection::kOutput, &out))
      return Error("failed to find the filter pin");
    if (!FindPinByDirection(grabber, pc::PinDirection::kInput, nullptr, &in)) return Error("failed to find the grabber pin");
    // Tries to join the two pins with nothing in between. If they do not agree, RenderStream may
    // insert converting filters, and only its failure ends the attempt.
    if (pc::HRESULT hr = graph->ConnectDirect(out, in, nullptr); pc::Failed(hr)) {
      log_warn("capture", "failed to connect the graph: %s, rendering...", HResultName(hr));
      if (pc::HRESULT rhr = builder->RenderStream(nullptr, nullptr, device->filter, nullptr, grabber); pc::Failed(rhr))
        return Error::Format("failed to render the graph: {}", HResultName(rhr));
    }
  }
  // No failure return follows, so the duty to detach the callback passes to the session's
  // destructor.
  detach.armed = false;
  return std::shared_ptr<Session>(std::make_shared<DShowSession>(device, std::move(control), std::move(grabber), std::move(callback)));
}

}  // namespace

// The session needs a share of this device to keep its filter and media types alive, hence
// shared_from_this. An error is reduced to a log line and a null result.
std::shared_ptr<Session> DShowDevice::MakeSession(std::shared_ptr<Delegate> delegate) {
  std::shared_ptr<DShowDevice> self = shared_from_this();
  Result<Session> made = OpenSession(self, delegate);
  if (made.error.has_error()) {
    log_error("capture", "failed to make a session: %s", made.error.text());
    return nullptr;
  }
  return made.value;
}

// The base class is initialised first and copies `device`; only then is the parameter moved into
// `dshow_device`, so both end up holding the same device.
DShowSession::DShowSession(std::shared_ptr<DShowDevice> device, std::shared_ptr<pc::MediaControl> control,
                           std::shared_ptr<pc::SampleGrabber> grabber, std::shared_ptr<DShowCallback> callback)
    : Session(device), dshow_device(std::move(device)), control(std::move(control)), grabber(std::move(grabber)),
      callback(std::move(callback)) {
  if (!this->control) return;
  // No call of the caller's is under way when a stream ends on its own, so the
  // loss is passed on as it happens, once the frames still decoding have gone
  // on (the loss is the last the receiver hears of the stream); the receiver
  // is held as weakly as the callback holds it.
  std::weak_ptr<Delegate> receiver = this->callback ? this->callback->delegate : std::weak_ptr<Delegate>();
  // Held weakly so that a handler stored in the graph control does not prolong the callback's
  // life; if the callback is already gone, there is nothing left to drain.
  std::weak_ptr<DShowCallback> decoder = this->callback;
  this->control->SetDeviceLostHandler([receiver, decoder](const std::string& reason) {
    log_error("capture", "the camera was lost while streaming: %s", reason.c_str());
    if (std::shared_ptr<DShowCallback> callback = decoder.lock()) callback->Drain();
    if (std::shared_ptr<Delegate> delegate = receiver.lock()) delegate->on_device_lost(reason);
  });
}

DShowSession::~DShowSession() {
  // The streaming thread must be gone before the callback is released.
  if (control) {
    // An exception leaving a destructor ends the program, so a failing stop, as when the camera
    // has vanished, is logged and the clean-up continues.
    try {
      control->Stop();
    } catch (const std::exception& e) {
      log_error("capture", "failed to stop session: %s", e.what());
    }
    control->SetDeviceLostHandler(nullptr);
  }
  if (grabber) grabber->SetCallback(nullptr, 0);
  // Drained only after the graph is stopped and the grabber detached, since a further sample would
  // start the decoding threads again.
  if (callback) callback->Drain();
  callback.reset();
  grabber.reset();
  control.reset();
  dshow_device.reset();
}

// Reads the type the grabber is actually connected with, not the one last asked for. `out` is
// written only on success, and a lost camera answers false here instead of throwing.
bool DShowSession::GetResolution(Resolution& out) {
  if (!grabber) return false;
  try {
    pc::MediaType mt;
    if (pc::HRESULT hr = grabber->GetConnectedMediaType(&mt); pc::Failed(hr)) {
      log_error("capture", "failed to get media type from sample grabber: %s", HResultName(hr));
      return false;
    }
    if (mt.format_size() < sizeof(pc::VideoInfoHeader)) {
      log_error("capture", "invalid video header info");
      return false;
    }
    out = SizeOf(mt);
    return true;
  } catch (const pc::DeviceLost&) {
    log_error("capture", "failed to get current resolution. Likely DShow crash");
    return false;
  }
}

// Looks for the size before touching the stream, so an unknown size leaves a running session
// running. The match is exact, with no nearest size chosen.
bool DShowSession::SetResolution(Resolution size) {
  const pc::MediaType* found = nullptr;
  for (const auto& mt : dshow_device->media_types) {
    if (SizeOf(*mt) == size) {
      found = mt.get();
      break;
    }
  }
  if (!found) {
    log_error("capture", "failed to find resolution");
    return false;
  }
  const bool was_running = IsRunning();
  // Stopping also drains, so frames of the old size are handed on before the callback's size
  // changes below.
  if (was_running) Stop();
  if (pc::HRESULT hr = dshow_device->stream_config->SetFormat(*found); pc::Failed(hr)) {
    log_error("capture", "failed to set stream capture config: %s", HResultName(hr));
    return false;
  }
  // Must come before the restart: after a change from 1280 x 720 to 640 x 480, YUY2 samples shrink
  // from 1843200 to 614400 bytes and would be refused against the old size.
  callback->UseMediaType(*found);
  if (was_running) Start();
  return true;
}

bool DShowSession::IsRunning() {
  pc::GraphState state;
  // The timeout of -1 waits without limit for a change of state to finish. Anything but S_OK
  // counts as not running, success codes included.
  const pc::HRESULT hr = control->GetState(-1, &state);
  if (hr != pc::S_OK) {
    log_error("capture", "failed to get session state: %s", HResultName(hr));
    return false;
  }
  return state == pc::GraphState::kRunning;
}

// Run may return before the graph is running, so the state is asked for with a wait of 200 ms, and
// once more with 1000 ms if the change is still under way. The state waits thus add up to at most
// about 1.2 seconds.
bool DShowSession::Start() {
  try {
    if (control->Run() == pc::S_OK) return true;
    pc::GraphState state;
    pc::HRESULT hr = control->GetState(200, &state);
    if (hr == pc::S_OK && state == pc::GraphState::kRunning) return true;
    // This is a success code meaning the change has not finished, so a test for failure would miss
    // it. Any other outcome is final and answers false without the longer wait.
    if (hr == pc::VFW_S_STATE_INTERMEDIATE) {
      hr = control->GetState(1000, &state);
      return hr == pc::S_OK && state == pc::GraphState::kRunning;
    }
    return false;
  } catch (const pc::DeviceLost&) {
    log_error("capture", "%s", kDeviceLostText);
    // Turns the platform's exception into the one Session::Start promises, so callers need not
    // know the platform type. SetResolution lets it pass when it restarts the session.
    throw std::domain_error(kDeviceLostText);
  }
}

bool DShowSession::Stop() {
  // When the graph refuses to stop, samples may still be arriving, so the callback is not drained
  // and the promise that no frame follows does not hold.
  if (pc::HRESULT hr = control->Stop(); pc::Failed(hr)) {
    log_error("capture", "failed to stop session: %s", HResultName(hr));
    return false;
  }
  // No sample comes now; the frames still decoding are handed on before the
  // session answers stopped.
  if (callback) callback->Drain();
  log_info("capture", "session stopped");
  return true;
}

}  // namespace capture
