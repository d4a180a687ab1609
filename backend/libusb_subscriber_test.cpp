/*
 * Checks the USB listing against a fake libusb that serves plain records and counts opens, closes
 * and frees. A test fills the fake's devices, List() sends the request through the subscriber's
 * method table and collects how the promise settled, and the counters then show whether the list
 * and the handles were given back. The last test goes through the real library instead, on
 * machines without a USB bus.
 */
#include "backend/libusb_subscriber.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bus/test_endpoint.h"

namespace libusb {
namespace {

using Json = nlohmann::json;

// The tests fill this by position: ports, vendor, product, descriptor_fails, open_fails, name.
// Reordering the fields would silently change what the tables mean.
struct FakeDevice {
  std::vector<uint8_t> ports;
  uint16_t vendor = 0x1D6B, product = 0x0002;
  bool descriptor_fails = false;
  bool open_fails = false;
  std::optional<std::string> name;  // none: the string descriptor cannot be read
};

// libusb as the listing sees it, over plain device records; checks that the
// list is freed once, with its devices unreferenced, and every handle closed.
class FakeUsb final : public Api {
 public:
  std::vector<FakeDevice> devices;
  bool listing_fails = false;
  int frees = 0, unref_frees = 0, opens = 0, closes = 0;
  bool freed_the_list_it_gave = true;

  ssize_t get_device_list(libusb_device*** list) override {
    if (listing_fails) return LIBUSB_ERROR_NO_MEM;
    handed_.clear();
    // The opaque device pointer is really the address of a record, which Of() casts back. The
    // devices vector must therefore not grow or shrink while a listing is in use.
    for (FakeDevice& d : devices) handed_.push_back(reinterpret_cast<libusb_device*>(&d));
    // libusb's lists end in a null pointer. It also means data() points at a real element when
    // there are no devices.
    handed_.push_back(nullptr);
    *list = handed_.data();
    return static_cast<ssize_t>(devices.size());
  }
  int get_port_numbers(libusb_device* device, uint8_t* ports, int length) override {
    const FakeDevice& d = Of(device);
    // Mirrors libusb's answer for a path that does not fit: with room for 8 ports, a path of 9
    // gives the overflow error and writes nothing.
    if (static_cast<int>(d.ports.size()) > length) return LIBUSB_ERROR_OVERFLOW;
    for (size_t i = 0; i < d.ports.size(); ++i) ports[i] = d.ports[i];
    return static_cast<int>(d.ports.size());
  }
  int get_device_descriptor(libusb_device* device, libusb_device_descriptor* descriptor) override {
    const FakeDevice& d = Of(device);
    if (d.descriptor_fails) return LIBUSB_ERROR_IO;
    *descriptor = {};
    descriptor->idVendor = d.vendor;
    descriptor->idProduct = d.product;
    return LIBUSB_SUCCESS;
  }
  int open(libusb_device* device, libusb_device_handle** handle) override {
    const FakeDevice& d = Of(device);
    if (d.open_fails) return LIBUSB_ERROR_ACCESS;
    // Only successful opens are counted, so closes must equal opens whatever mix of devices a test
    // uses. The handle is the record's address again.
    ++opens;
    *handle = reinterpret_cast<libusb_device_handle*>(device);
    return LIBUSB_SUCCESS;
  }
  // As libusb does: at most length - 1 characters and a terminating zero.
  int get_string_descriptor_ascii(libusb_device_handle* handle, uint8_t index, unsigned char* data,
                                  int length) override {
    const FakeDevice& d = Of(reinterpret_cast<libusb_device*>(handle));
    // Only string index 1 exists here, so asking for another index would show up as an empty name.
    if (index != 1 || !d.name) return LIBUSB_ERROR_PIPE;
    int n = std::min(static_cast<int>(d.name->size()), length - 1);
    for (int i = 0; i < n; ++i) data[i] = static_cast<unsigned char>((*d.name)[i]);
    data[n] = 0;
    return n;
  }
  void close(libusb_device_handle*) override { ++closes; }
  void free_device_list(libusb_device** list, int unref_devices) override {
    ++frees;
    unref_frees += unref_devices ? 1 : 0;
    // Once a wrong pointer has been passed this stays false, even if later frees are right.
    freed_the_list_it_gave &= list == handed_.data();
  }

 private:
  static const FakeDevice& Of(libusb_device* device) { return *reinterpret_cast<FakeDevice*>(device); }
  std::vector<libusb_device*> handed_;
};

// Value and error are separate so that a test can tell which side settled; settlements would
// exceed 1 if a request were answered twice.
struct Answer {
  std::optional<Json> value, error;
  int settlements = 0;
};

struct UsbListTest : ::testing::Test {
  // The fake is declared before the subscriber, so it exists when the subscriber takes its share
  // of it. The test keeps its own pointer to read the counters.
  UsbListTest() : fake(std::make_shared<FakeUsb>()), subscriber(running_endpoint(), fake) {}

  Answer List() {
    Answer answer;
    auto promise = promise::make_promise();
    // The callbacks refer to the local answer, which works because the listing settles the promise
    // before handle() returns.
    promise->resolve_callback = [&](const Json& v) { answer.value = v; };
    promise->reject_callback = [&](const Json& e) { answer.error = e; };
    promise->completion_callback = [&] { ++answer.settlements; };
    subscriber.handle(promise, "get_usb_device_list", Json());
    return answer;
  }

  std::shared_ptr<FakeUsb> fake;
  Subscriber subscriber;
};

TEST_F(UsbListTest, NoDeviceIsAnEmptyListAndTheListIsStillFreed) {
  Answer answer = List();
  EXPECT_EQ(answer.value, Json::array());
  EXPECT_EQ(answer.settlements, 1);
  // A count of zero still comes with an allocated list, so it has to be freed like any other.
  EXPECT_EQ(fake->frees, 1);
  EXPECT_EQ(fake->unref_frees, 1);
}

TEST_F(UsbListTest, AFailingListingIsAnEmptyListWithNothingFreed) {
  fake->listing_fails = true;
  Answer answer = List();
  EXPECT_EQ(answer.value, Json::array());
  // The failed call handed out no list, so a free here would be given a pointer that libusb never
  // returned.
  EXPECT_EQ(fake->frees, 0);
}

TEST_F(UsbListTest, DevicesAreListedInOrderWithPortPathIdsAndName) {
  // One row for each way a name or path can turn out. The 200-character name is cut to 127, since
  // the 128-byte buffer keeps one for the terminator, and the two bytes of the accented letter
  // become two question marks.
  fake->devices = {
      {{}, 0x1D6B, 0x0002, false, false, "xHCI Host Controller"},  // a root hub
      {{1}, 0x0C45, 0x636D, false, false, "Tessik Camera"},
      {{1, 3}, 0x0001, 0x00A0, false, true, "never read"},         // cannot be opened
      {{2, 4, 1, 1, 2, 3, 4, 5}, 0x04F2, 0xB6DD, false, false, std::nullopt},  // eight deep, no string
      {{3}, 0xFFFF, 0xFFFF, false, false, std::string(200, 'x')},
      {{4}, 0x1234, 0x5678, false, false, "caf\xC3\xA9"},  // never from libusb, but must stay JSON
  };
  Answer answer = List();
  ASSERT_TRUE(answer.value) << answer.error.value_or(Json()).dump();
  const Json expected = Json::parse(R"([
    {"port": [], "vidpid": "1d6b0002", "name": "xHCI Host Controller"},
    {"port": [1], "vidpid": "0c45636d", "name": "Tessik Camera"},
    {"port": [1, 3], "vidpid": "000100a0", "name": ""},
    {"port": [2, 4, 1, 1, 2, 3, 4, 5], "vidpid": "04f2b6dd", "name": ""},
    {"port": [3], "vidpid": "ffffffff", "name": ")" + std::string(127, 'x') + R"("},
    {"port": [4], "vidpid": "12345678", "name": "caf??"}
  ])");
  EXPECT_EQ(*answer.value, expected);
  // dump() throws on invalid UTF-8, so this fails if a raw byte of a name gets through.
  EXPECT_NO_THROW(answer.value->dump());
  EXPECT_EQ(fake->frees, 1);
  EXPECT_EQ(fake->unref_frees, 1);
  // Six devices, one of which refuses to open. The device without a string is opened all the same
  // and must be closed too.
  EXPECT_EQ(fake->opens, 5);
  EXPECT_EQ(fake->closes, fake->opens);
}

TEST_F(UsbListTest, ADeviceWhoseDataCannotBeReadFailsTheWholeRequest) {
  struct Case {
    const char* name;
    FakeDevice bad;
  };
  const Case cases[] = {
      {"a port path nine deep", {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 0x0C45, 0x636D, false, false, "deep"}},
      {"an unreadable descriptor", {{2}, 0x0C45, 0x636D, true, false, "unreadable"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto usb = std::make_shared<FakeUsb>();
    // The bad device sits between two good ones, so the rejection must also throw away the object
    // already built for the first.
    usb->devices = {{{1}, 0x0C45, 0x636D, false, false, "Tessik Camera"}, c.bad,
                    {{3}, 0x0C45, 0x636D, false, false, "after"}};
    // A new fake for each case starts the counters at zero, while the subscriber stays the same.
    subscriber.set_api(usb);
    Answer answer = List();
    EXPECT_EQ(answer.error, Json("failed to get device obj"));
    EXPECT_FALSE(answer.value);
    EXPECT_EQ(answer.settlements, 1);
    EXPECT_EQ(usb->frees, 1);
    EXPECT_EQ(usb->unref_frees, 1);
    EXPECT_TRUE(usb->freed_the_list_it_gave);
    EXPECT_EQ(usb->closes, usb->opens);
  }
}

// Runs the default seam. Whether libusb fails to initialise or lists nothing, the answer is the
// same empty array, so the test does not depend on which of the two happens.
TEST(UsbListOnThisMachine, RealLibusbSeesNoDevice) {
  if (std::filesystem::exists("/dev/bus/usb")) GTEST_SKIP() << "this machine has a USB bus";
  Subscriber subscriber(running_endpoint());
  Answer answer;
  auto promise = promise::make_promise();
  promise->resolve_callback = [&](const Json& v) { answer.value = v; };
  promise->reject_callback = [&](const Json& e) { answer.error = e; };
  subscriber.get_usb_device_list(promise);
  EXPECT_EQ(answer.value, Json::array());
}

}  // namespace
}  // namespace libusb
