// A change of the clipboard reaches the ClipboardChange handlers of the displays through the event dispatcher.
#include "libs/events/event_harness.h"

namespace {

using ClipboardDelivery = EventHarness;

TEST_F(ClipboardDelivery, SetAndClearClipboardCallTheDisplaysHandler) {
  ASSERT_EQ(Install({"clipboardchange"}), 0);
  Ok("SetClipboard", {N(1), S("caf\xE9")});
  EXPECT_EQ(DispatchAll(), (std::vector<std::string>{"ClipboardChange id=1"}));
  Ok("ClearClipboard", {});
  EXPECT_EQ(DispatchAll(), (std::vector<std::string>{"ClipboardChange id=1"}));
}

TEST_F(ClipboardDelivery, EveryDisplayWithAHandlerIsToldAndOthersAreNot) {
  ASSERT_EQ(Install({"clipboardchange"}), 0);  // display 1, the current one
  Ok("CreateDisplay", {N(2), DisplayArg{{S("width"), N(20)}, {S("height"), N(10)}}});
  Ok("CreateDisplay", {N(3), DisplayArg{{S("width"), N(20)}, {S("height"), N(10)}}});
  Ok("OpenDisplay", {N(3)});
  Ok("SelectDisplay", {N(3)});
  ASSERT_EQ(Install({"clipboardchange"}), 0);  // display 3
  Ok("SelectDisplay", {N(2)});
  ASSERT_EQ(Install({"clipboardchange"}), 0);  // display 2, never opened: closed displays are not told
  Ok("SetClipboard", {N(1), S("x")});
  EXPECT_EQ(DispatchAll(), (std::vector<std::string>{"ClipboardChange id=1", "ClipboardChange id=3"}));
  // With the handler removed the display is told no longer.
  Ok("SelectDisplay", {N(3)});
  ASSERT_EQ(Install({}, nullptr, {"clipboardchange"}), 0);
  Ok("SetClipboard", {N(1), S("y")});
  EXPECT_EQ(DispatchAll(), (std::vector<std::string>{"ClipboardChange id=1"}));
}

TEST_F(ClipboardDelivery, AChangeWithoutHandlersDeliversNothing) {
  Ok("SetClipboard", {N(1), S("x")});
  EXPECT_EQ(DispatchAll(), (std::vector<std::string>{}));
}

}  // namespace
