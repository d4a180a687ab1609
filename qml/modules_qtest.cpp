// The QML modules as the program sees them: the qmldirs in the resources,
// every asset, what an import brings into scope, the seven windows loading
// cleanly, the exported registration functions and the baked shader. The
// application object builds every controller over the bus, as in the program.
#include <QBuffer>
#include <QFile>
#include <QFontDatabase>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRawFont>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <memory>

#include "app/app_rig.h"
#include "app/static_plugins.h"
#include "bus/qt/qml_engine.h"

namespace {

// What a module's qmldir must say. The qmldir test rebuilds the expected lines from these fields,
// and the export test derives the registration function's name from the URI, so an entry here is
// checked twice, except Tessik.App, which the export test skips.
struct Module {
  // Dotted name from which the other forms are derived: with slashes it is the resource folder,
  // with underscores the tail of the registration function. "Tessik.Window.Main" gives
  // /Tessik/Window/Main/ and qml_register_types_Tessik_Window_Main().
  const char* uri;
  // Stem of two names in the qmldir: "tessik_auth" is expected as "tessik_authplugin" for the
  // plugin and as "tessik_auth.qmltypes" for the type description.
  const char* library;
  const char* pluginClass;
  // Text after the word "import", compared literally and in this order. A version is part of the
  // text where the qmldir gives one; "QtQuick.Dialogs" and "Qt5Compat.GraphicalEffects" stand
  // without.
  QStringList imports;
  QStringList types;  // "Name 0.0 path", in the qmldir's order
};

// Expected contents of the qmldirs. The order inside an entry's two lists matters, because they
// are compared line by line; the order of the entries does not, because rows are looked up by
// index and the exported names are sorted. A new document must be added here and to the count in
// typeCountsPerModule.
const Module kModules[] = {
    {"Tessik.App", "tessik_app", "Tessik_AppPlugin",
     {"Tessik.FeedbackController 0.1", "Tessik.TrayController 0.1", "Tessik.App 0.1"},
     {}},
    {"Tessik.Auth", "tessik_auth", "Tessik_AuthPlugin",
     {"Tessik.AuthController 0.1", "Tessik.AuthState 0.1"},
     {}},
    {"Tessik.Config", "tessik_config", "Tessik_ConfigPlugin",
     {"Tessik.ConfigController 0.1"},
     {}},
    {"Tessik.Controls", "tessik_controls", "Tessik_ControlsPlugin",
     {"QtQuick 2.15", "Tessik.Config 0.1", "Tessik.Controls.AudioController 0.1", "Tessik.Controls.AwbGainController 0.1", "Tessik.Controls.BlurController 0.1", "Tessik.Controls.CameramanController 0.1", "Tessik.Controls.ColorGradingController 0.1", "Tessik.Controls.OverlayController 0.1", "Tessik.Controls.SharpenController 0.1", "Tessik.Controls.UvcController 0.1", "Tessik.Controls.VcamController 0.1", "Tessik.Popup 0.1", "Tessik.System 0.1"},
     {
         "AppControlSlider 0.0 qml/utils/AppControlSlider.qml",
         "ControlSlider 0.0 qml/utils/ControlSlider.qml",
         "GradientSlider 0.0 qml/utils/GradientSlider.qml",
         "SurveySlider 0.0 qml/utils/SurveySlider.qml",
         "BlurPadControl 0.0 qml/BlurPadControl.qml",
         "CameramanFramingSlider 0.0 qml/CameramanFramingSlider.qml",
         "CompositeExposureSlider 0.0 qml/CompositeExposureSlider.qml",
         "Controls 0.0 qml/Controls.qml",
         "FacePositionToggle 0.0 qml/FacePositionToggle.qml",
         "WarmthSlider 0.0 qml/WarmthSlider.qml",
         "WhiteBalanceSlider 0.0 qml/WhiteBalanceSlider.qml",
     }},
    {"Tessik.Popup", "tessik_popup", "Tessik_PopupPlugin",
     {"QtQuick 2.15", "QtQuick.Controls 2.15", "Tessik.Utils 0.1", "Tessik.PopupController 0.1"},
     {
         "TessikPopup 0.0 qml/TessikPopup.qml",
         "TessikPopupContent 0.0 qml/TessikPopupContent.qml",
         "TessikPopupWindow 0.0 qml/TessikPopupWindow.qml",
     }},
    {"Tessik.Preview", "tessik_preview", "Tessik_PreviewPlugin",
     {"Tessik.Preview.PreviewController 0.1"},
     {}},
    {"Tessik.Pubsub", "tessik_pubsub", "Tessik_PubsubPlugin",
     {"Tessik.Pubsub.Service 0.1"},
     {}},
    {"Tessik.Qml", "tessik_qml", "Tessik_QmlPlugin",
     {},
     {}},
    {"Tessik.System", "tessik_system", "Tessik_SystemPlugin",
     {"Tessik.System.FwUpdateController 0.1", "Tessik.System.RawController 0.1", "Tessik.System.SonixController 0.1", "Tessik.System.SystemController 0.1"},
     {}},
    {"Tessik.Utils", "tessik_utils", "Tessik_UtilsPlugin",
     {"QtQuick 2.15", "QtQuick.Controls 2.15", "Qt5Compat.GraphicalEffects"},
     {
         "Checkbox 0.0 qml/buttons/Checkbox.qml",
         "CircularButton 0.0 qml/buttons/CircularButton.qml",
         "IconButton 0.0 qml/buttons/IconButton.qml",
         "MultiToggle 0.0 qml/buttons/MultiToggle.qml",
         "RectangleButton 0.0 qml/buttons/RectangleButton.qml",
         "RectangleToggle 0.0 qml/buttons/RectangleToggle.qml",
         "RoundedToggle 0.0 qml/buttons/RoundedToggle.qml",
         "ToggleButton 0.0 qml/buttons/ToggleButton.qml",
         "ColoredImage 0.0 qml/images/ColoredImage.qml",
         "VectorImage 0.0 qml/images/VectorImage.qml",
         "FlexibleColumn 0.0 qml/layouts/FlexibleColumn.qml",
         "FlexibleRow 0.0 qml/layouts/FlexibleRow.qml",
         "HorizontalFill 0.0 qml/layouts/HorizontalFill.qml",
         "VerticalFill 0.0 qml/layouts/VerticalFill.qml",
         "BorderlessWindow 0.0 qml/BorderlessWindow.qml",
         "DrageableWindow 0.0 qml/DrageableWindow.qml",
         "GeneralButton 0.0 qml/GeneralButton.qml",
         "TessikLogo 0.0 qml/TessikLogo.qml",
         "TessikRatingStars 0.0 qml/TessikRatingStars.qml",
         "TessikTextArea 0.0 qml/TessikTextArea.qml",
         "TessikTextBox 0.0 qml/TessikTextBox.qml",
         "TessikCheckbox 0.0 qml/TessikCheckbox.qml",
         "TessikWindow 0.0 qml/TessikWindow.qml",
         "PlainComboBox 0.0 qml/PlainComboBox.qml",
         "Pointable 0.0 qml/Pointable.qml",
         "ShadowedRectangle 0.0 qml/ShadowedRectangle.qml",
         "VideoPlayer 0.0 qml/VideoPlayer.qml",
         "WarningBanner 0.0 qml/WarningBanner.qml",
         "WaitTimer 0.0 qml/WaitTimer.qml",
         "LoadingIndicator 0.0 qml/LoadingIndicator.qml",
     }},
    {"Tessik.Ux", "tessik_ux", "Tessik_UxPlugin",
     {"Tessik.Ux.UxController 0.1"},
     {}},
    {"Tessik.Window", "tessik_window", "Tessik_WindowPlugin",
     {"Tessik.Window.Controller 0.1", "Tessik.Window.LeftPanel 0.1", "Tessik.Window.Main 0.1", "Tessik.Window.Onboarding 0.1", "Tessik.Window.Others 0.1", "Tessik.Window.Setting 0.1", "Tessik.Window.Utils 0.1"},
     {}},
    {"Tessik.Window.Controller", "tessik_window_controller", "Tessik_Window_ControllerPlugin",
     {"Tessik.Window.WindowController 0.1", "Tessik.Window.Setting 0.1"},
     {}},
    {"Tessik.Window.LeftPanel", "tessik_window_left_panel", "Tessik_Window_LeftPanelPlugin",
     {"QtQuick 2.15", "QtQuick.Controls 2.15", "Tessik.Auth 0.1", "Tessik.Config 0.1", "Tessik.Popup 0.1", "Tessik.Pubsub 0.1", "Tessik.System 0.1", "Tessik.Utils 0.1"},
     {
         "IconLink 0.0 qml/pages/utils/IconLink.qml",
         "InfoLink 0.0 qml/pages/utils/InfoLink.qml",
         "NormalText 0.0 qml/pages/utils/NormalText.qml",
         "BasePage 0.0 qml/pages/BasePage.qml",
         "FeedbackPage 0.0 qml/pages/FeedbackPage.qml",
         "LeftPanel 0.0 qml/LeftPanel.qml",
     }},
    {"Tessik.Window.Main", "tessik_window_main", "Tessik_Window_MainPlugin",
     {"QtQuick 2.15", "QtQuick.Controls 2.15", "Tessik.Auth 0.1", "Tessik.Config 0.1", "Tessik.Controls 0.1", "Tessik.Popup 0.1", "Tessik.System 0.1", "Tessik.Utils 0.1", "Tessik.Window.LeftPanel 0.1"},
     {
         "PlusGuidePopup 0.0 qml/main/control/PlusGuidePopup.qml",
         "FramingTab 0.0 qml/main/control/FramingTab.qml",
         "DetailTab 0.0 qml/main/control/DetailTab.qml",
         "ProfileSelect 0.0 qml/main/control/ProfileSelect.qml",
         "RawTab 0.0 qml/main/control/RawTab.qml",
         "Section 0.0 qml/main/control/Section.qml",
         "ArrowButton 0.0 qml/main/control/ArrowButton.qml",
         "ZoomButton 0.0 qml/main/control/ZoomButton.qml",
         "NameBadgesButton 0.0 qml/main/preview/NameBadgesButton.qml",
         "MirrorButton 0.0 qml/main/preview/MirrorButton.qml",
         "FlipButton 0.0 qml/main/preview/FlipButton.qml",
         "ColorCardOverlay 0.0 qml/main/preview/ColorCardOverlay.qml",
         "ColorCardColorDisplay 0.0 qml/main/preview/ColorCardColorDisplay.qml",
         "DisconnectPopup 0.0 qml/main/DisconnectPopup.qml",
         "SysExtInstallGuidePopup 0.0 qml/main/SysExtInstallGuidePopup.qml",
         "Control 0.0 qml/main/Control.qml",
         "GuidePopup 0.0 qml/main/GuidePopup.qml",
         "FirstImpressionPopup 0.0 qml/main/FirstImpressionPopup.qml",
         "Header 0.0 qml/main/Header.qml",
         "Preview 0.0 qml/main/Preview.qml",
         "ProfileSelectPopup 0.0 qml/main/ProfileSelectPopup.qml",
         "UpdateBanner 0.0 qml/main/UpdateBanner.qml",
         "MainWindow 0.0 qml/MainWindow.qml",
     }},
    {"Tessik.Window.Onboarding", "tessik_window_onboarding", "Tessik_Window_OnboardingPlugin",
     {"Qt5Compat.GraphicalEffects", "QtQuick 2.15", "QtQuick.Controls 2.15", "Tessik.Auth 0.1", "Tessik.Config 0.1", "Tessik.Utils 0.1"},
     {
         "CamNotAvailablePopup 0.0 qml/utils/CamNotAvailablePopup.qml",
         "PermissionCheckbox 0.0 qml/utils/PermissionCheckbox.qml",
         "Questionnaire 0.0 qml/utils/Questionnaire.qml",
         "QuestionnaireOption 0.0 qml/utils/QuestionnaireOption.qml",
         "SubmitButton 0.0 qml/utils/SubmitButton.qml",
         "VCamInstallPage 0.0 qml/VCamInstallPage.qml",
         "SysExtInstallPage 0.0 qml/SysExtInstallPage.qml",
         "ConnectPage 0.0 qml/ConnectPage.qml",
         "OnboardingPage 0.0 qml/OnboardingPage.qml",
         "OnboardingWindow 0.0 qml/OnboardingWindow.qml",
         "PermissionPage 0.0 qml/PermissionPage.qml",
         "QuestionnairePage 0.0 qml/QuestionnairePage.qml",
         "RequirementCheckPage 0.0 qml/RequirementCheckPage.qml",
         "CPUPerformanceWarningPage 0.0 qml/CPUPerformanceWarningPage.qml",
     }},
    {"Tessik.Window.Others", "tessik_window_others", "Tessik_Window_OthersPlugin",
     {"Qt5Compat.GraphicalEffects", "QtQuick 2.15", "QtQuick.Controls 2.15", "Tessik.Config 0.1", "Tessik.Controls 0.1", "Tessik.Popup 0.1", "Tessik.Preview 0.1", "Tessik.System 0.1", "Tessik.Utils 0.1", "Tessik.Window.Onboarding 0.1"},
     {
         "AnimationKeyboardWindow 0.0 qml/AnimationKeyboardWindow.qml",
         "PopupWindows 0.0 qml/PopupWindows.qml",
         "ReferralWindow 0.0 qml/ReferralWindow.qml",
         "ResolutionWarningWindow 0.0 qml/ResolutionWarningWindow.qml",
     }},
    {"Tessik.Window.Setting", "tessik_window_setting", "Tessik_Window_SettingPlugin",
     {"QtQuick 2.15", "QtQuick.Controls 2.15", "QtQuick.Dialogs", "Tessik.Auth 0.1", "Tessik.Config 0.1", "Tessik.Controls 0.1", "Tessik.System 0.1", "Tessik.Utils 0.1", "Tessik.Ux 0.1", "Tessik.Window.SettingPage 0.1"},
     {
         "BaseSetting 0.0 qml/pages/setting/BaseSetting.qml",
         "OnOffToggle 0.0 qml/pages/setting/OnOffToggle.qml",
         "ResolutionComboBox 0.0 qml/pages/setting/ResolutionComboBox.qml",
         "FrameComboBox 0.0 qml/pages/setting/FrameComboBox.qml",
         "GpuComboBox 0.0 qml/pages/setting/GpuComboBox.qml",
         "TextFieldSetting 0.0 qml/pages/setting/TextFieldSetting.qml",
         "WarningBanner 0.0 qml/pages/setting/WarningBanner.qml",
         "Header 0.0 qml/pages/tessik/Header.qml",
         "Detail 0.0 qml/pages/tessik/Detail.qml",
         "RefreshButton 0.0 qml/pages/tessik/RefreshButton.qml",
         "AdvancedPage 0.0 qml/pages/AdvancedPage.qml",
         "BadgePage 0.0 qml/pages/BadgePage.qml",
         "BasePage 0.0 qml/pages/BasePage.qml",
         "GeneralPage 0.0 qml/pages/GeneralPage.qml",
         "TessikPage 0.0 qml/pages/TessikPage.qml",
         "UpdatesPage 0.0 qml/pages/UpdatesPage.qml",
         "NotificationPage 0.0 qml/pages/NotificationPage.qml",
         "Navigation 0.0 qml/Navigation.qml",
         "SettingWindow 0.0 qml/SettingWindow.qml",
     }},
    {"Tessik.Window.Utils", "tessik_window_utils", "Tessik_Window_UtilsPlugin",
     {},
     {}},
};

// Every picture of the modules, with the largest size a document shows it at.
// A 1 stands for a side the document leaves to the picture's proportions (one
// side fixed, the aspect ratio kept); 1 x 1 where no document fixes a size:
// the guide's previous and next arrows, shown at their own size, and the
// pictures nothing shows.
struct Picture {
  // Path below the resource root, without the leading ":/" that the test puts in front. It also
  // serves as the name of the test row.
  const char* path;
  // Width and height are lower bounds, not exact sizes: a picture with more pixels passes, one
  // with fewer on either side fails.
  int width;
  int height;
};
// Rows for the picture test. With {1, 45}, as for cam_off.png, a picture of any width passes as
// long as it is at least 45 pixels high; {1, 1} asks just that the picture decodes.
const Picture kPictures[] = {
    {"Tessik/Controls/images/add.png", 16, 16},
    {"Tessik/Controls/images/cameraman/bottom.png", 42, 24},
    {"Tessik/Controls/images/cameraman/middle.png", 42, 24},
    {"Tessik/Controls/images/cameraman/top.png", 42, 24},
    {"Tessik/Controls/images/subtract.png", 16, 16},
    {"Tessik/Utils/images/calendar.png", 16, 16},
    {"Tessik/Utils/images/check_mark.svg", 10, 7},
    {"Tessik/Utils/images/check_mark_white.svg", 9, 6},
    {"Tessik/Utils/images/dropdown.png", 8, 5},
    {"Tessik/Utils/images/mail.png", 1, 1},
    {"Tessik/Utils/images/star.png", 28, 28},
    {"Tessik/Utils/images/star_line.png", 28, 28},
    {"Tessik/Utils/images/tessik.png", 45, 7},
    {"Tessik/Window/LeftPanel/images/back_arrow_left.png", 80, 32},
    {"Tessik/Window/LeftPanel/images/info.png", 10, 10},
    {"Tessik/Window/Main/images/arrow_up.png", 16, 16},
    {"Tessik/Window/Main/images/color-card.png", 9, 13},
    {"Tessik/Window/Main/images/download.png", 14, 14},
    {"Tessik/Window/Main/images/dropdown.png", 20, 20},
    {"Tessik/Window/Main/images/mail.png", 12, 12},
    {"Tessik/Window/Main/images/mirror_32x32.png", 16, 16},
    {"Tessik/Window/Main/images/next.svg", 1, 1},
    {"Tessik/Window/Main/images/play.png", 12, 12},
    {"Tessik/Window/Main/images/plus_guide.png", 280, 165},
    {"Tessik/Window/Main/images/plus_guide/meet.png", 20, 20},
    {"Tessik/Window/Main/images/plus_guide/teams.png", 20, 20},
    {"Tessik/Window/Main/images/plus_guide/zoom.png", 20, 20},
    {"Tessik/Window/Main/images/presets/closeup.png", 72, 72},
    {"Tessik/Window/Main/images/presets/cool.png", 72, 72},
    {"Tessik/Window/Main/images/presets/default.png", 72, 72},
    {"Tessik/Window/Main/images/presets/natural.png", 72, 72},
    {"Tessik/Window/Main/images/presets/warm.png", 72, 72},
    {"Tessik/Window/Main/images/presets/window.png", 72, 72},
    {"Tessik/Window/Main/images/prev.svg", 1, 1},
    {"Tessik/Window/Main/images/preview_button_background.png", 42, 577},
    {"Tessik/Window/Main/images/setting_32x32.png", 16, 16},
    {"Tessik/Window/Main/images/setting_40x40.png", 20, 20},
    {"Tessik/Window/Main/images/zoom-in_32x32.png", 16, 16},
    {"Tessik/Window/Main/images/zoom-out_32x32.png", 16, 16},
    {"Tessik/Window/Onboarding/images/back_arrow.png", 8, 20},
    {"Tessik/Window/Onboarding/images/generic_cam.png", 24, 24},
    {"Tessik/Window/Onboarding/images/left_arrow.png", 21, 9},
    {"Tessik/Window/Onboarding/images/light/ceiling_light.png", 24, 24},
    {"Tessik/Window/Onboarding/images/light/desk_lamp.png", 24, 24},
    {"Tessik/Window/Onboarding/images/light/ring_light.png", 24, 24},
    {"Tessik/Window/Onboarding/images/light/window.png", 24, 24},
    {"Tessik/Window/Onboarding/images/place/company.png", 24, 24},
    {"Tessik/Window/Onboarding/images/place/home.png", 24, 24},
    {"Tessik/Window/Onboarding/images/place/mobile.png", 24, 24},
    {"Tessik/Window/Onboarding/images/place/sofa.png", 24, 24},
    {"Tessik/Window/Onboarding/images/prev_cam/builtin.png", 24, 24},
    {"Tessik/Window/Onboarding/images/prev_cam/dslr.png", 24, 24},
    {"Tessik/Window/Onboarding/images/prev_cam/elgato_facecam.png", 24, 24},
    {"Tessik/Window/Onboarding/images/prev_cam/logitech_brio.png", 24, 24},
    {"Tessik/Window/Onboarding/images/prev_cam/logitech_c920.png", 24, 24},
    {"Tessik/Window/Onboarding/images/prev_cam/logitech_streamcam.png", 24, 24},
    {"Tessik/Window/Onboarding/images/prev_cam/razer_kiyo.png", 24, 24},
    {"Tessik/Window/Onboarding/images/purpose/chart.png", 24, 24},
    {"Tessik/Window/Onboarding/images/purpose/creation.png", 24, 24},
    {"Tessik/Window/Onboarding/images/purpose/meeting.png", 24, 24},
    {"Tessik/Window/Onboarding/images/purpose/pencil_ruler.png", 24, 24},
    {"Tessik/Window/Onboarding/images/purpose/team.png", 24, 24},
    {"Tessik/Window/Onboarding/images/system_ext/allow.png", 220, 1},
    {"Tessik/Window/Onboarding/images/system_ext/allow_ventura.png", 1, 1},
    {"Tessik/Window/Onboarding/images/system_ext/password_ventura.png", 1, 1},
    {"Tessik/Window/Onboarding/images/system_ext/security.png", 220, 1},
    {"Tessik/Window/Onboarding/images/system_ext/security_ventura.png", 1, 1},
    {"Tessik/Window/Onboarding/images/system_ext/unlock.png", 220, 1},
    {"Tessik/Window/Onboarding/video/assembly.jpg", 338, 253},
    {"Tessik/Window/Onboarding/video/connect.jpg", 338, 253},
    {"Tessik/Window/Onboarding/video/cover.jpg", 338, 253},
    {"Tessik/Window/Onboarding/video/permissions.jpg", 338, 253},
    {"Tessik/Window/Onboarding/video/plus.jpg", 340, 191},
    {"Tessik/Window/Onboarding/video/plus_many.jpg", 338, 253},
    {"Tessik/Window/Onboarding/video/raw.jpg", 340, 191},
    {"Tessik/Window/Onboarding/video/raw_limit.jpg", 338, 253},
    {"Tessik/Window/Others/images/referral/copy.png", 16, 16},
    {"Tessik/Window/Others/images/referral/facebook.png", 36, 36},
    {"Tessik/Window/Others/images/referral/linkedin.png", 36, 36},
    {"Tessik/Window/Others/images/referral/twitter.png", 36, 36},
    {"Tessik/Window/Others/images/warning_big.png", 48, 48},
    {"Tessik/Window/Setting/images/close.png", 10, 10},
    {"Tessik/Window/Setting/images/firmware/cam_off.png", 1, 45},
    {"Tessik/Window/Setting/images/firmware/condition_passed.png", 1, 45},
    {"Tessik/Window/Setting/images/firmware/down.png", 6, 3},
    {"Tessik/Window/Setting/images/firmware/mic_off.png", 1, 45},
    {"Tessik/Window/Setting/images/firmware/up.png", 6, 3},
    {"Tessik/Window/Setting/images/firmware/warning.png", 18, 18},
    {"Tessik/Window/Setting/images/pages/advance.png", 18, 18},
    {"Tessik/Window/Setting/images/pages/badge.png", 18, 18},
    {"Tessik/Window/Setting/images/pages/camera.png", 18, 18},
    {"Tessik/Window/Setting/images/pages/general.png", 18, 18},
    {"Tessik/Window/Setting/images/pages/notification.png", 18, 18},
    {"Tessik/Window/Setting/images/pages/updates.png", 18, 18},
    {"Tessik/Window/Setting/images/tessik.svg", 1, 12},
    {"Tessik/Window/Setting/images/tessik_grey.png", 391, 100},
    {"Tessik/Window/Setting/images/upload.png", 15, 14},
    {"Tessik/Window/Setting/images/warning.png", 18, 18},
};

// Lines that are not QML's own and come from the platform under test.
bool whitelisted(const QString& message) {
  // The GStreamer text must open the message, while the other two may stand anywhere in it. A QML
  // warning that mentions GStreamer further on, after its document's address for example, is
  // therefore still collected.
  return message.contains(QLatin1String("This plugin does not support")) ||
         message.startsWith(QLatin1String("GStreamer")) || message.contains(QLatin1String("ALSA"));
}

// Collects every warning the process logs while it lives, besides the
// engine's own list.
class WarningTrap {
 public:
  // Listens in two places: the process-wide message handler for logged lines and the engine's
  // signal for QML errors. Both append to the same list, so one problem may be listed twice, which
  // does no harm where the list is compared with an empty one.
  explicit WarningTrap(QQmlEngine& engine) {
    // Set before the handler is installed, because handle() uses the pointer without a check and a
    // message may arrive as soon as the handler is in place.
    current_ = this;
    previous_ = qInstallMessageHandler(&WarningTrap::handle);
    // The connection is tied to context_, a member, so it ends with the trap. The engine outlives
    // the trap, and without this receiver its later warnings would reach a lambda holding a dead
    // `this`.
    QObject::connect(&engine, &QQmlEngine::warnings, &context_, [this](const QList<QQmlError>& errors) {
      for (const QQmlError& e : errors) lines_ << e.toString();
    });
  }
  // Undoes the constructor in reverse: the former handler goes back first, so that no message can
  // reach handle() once current_ is null.
  ~WarningTrap() {
    qInstallMessageHandler(previous_);
    current_ = nullptr;
  }
  // Returns a copy of what has been gathered so far; later warnings do not change a list already
  // taken.
  QStringList lines() const { return lines_; }

 private:
  // Static because qInstallMessageHandler takes a plain function pointer, which cannot carry an
  // object. The trap is reached through current_ instead.
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Debug and info lines are dropped; warnings, critical and fatal messages are kept unless
    // whitelisted. The whitelist applies to this path alone, not to errors that come through the
    // engine's signal.
    if (type != QtDebugMsg && type != QtInfoMsg && !whitelisted(message)) current_->lines_ << message;
    // Passes each message on, whether collected or not, so the test's normal log output stays
    // complete while a trap is active.
    current_->previous_(type, context, message);
  }
  // The trap that handle() writes to. There is one such pointer for the process, so traps must not
  // overlap: a second one would take over the messages of the first and leave the pointer null
  // when it ends.
  static inline WarningTrap* current_ = nullptr;
  // The handler that was active before, needed both for forwarding messages and for putting things
  // back in the destructor.
  QtMessageHandler previous_ = nullptr;
  // Exists just to bound the life of the signal connection, since the trap itself is not a
  // QObject.
  QObject context_;
  QStringList lines_;
};

// Reads a resource as UTF-8 text. A file that cannot be opened gives a null string rather than an
// error; the callers still fail then, because they compare the resulting lines with a list or a
// count that is not empty.
QString readResource(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
}

}  // namespace

// Tests that share one application rig and one QML engine. The rig is built before the first test
// and released after the last, so the controllers an import exposes are the same objects
// throughout; documents are created afresh per test and destroyed with it.
class ModulesTest : public QObject {
  Q_OBJECT
  std::unique_ptr<AppRig> rig_;
  // Gives probe documents a base address in an otherwise empty folder. Nothing is written there:
  // the text is handed to the component directly, and the address serves for resolving relative
  // names. The folder is removed with the test object.
  QTemporaryDir probeDir_;

  // The tests count on getting the same engine at each call: the import path is added once in
  // initTestCase and has to hold for the later ones.
  QQmlEngine& engine() { return qmlEngine(); }

  // Creates the document and returns the value of its root's `probe`
  // property as text, or the errors.
  QString probe(const QByteArray& document) {
    // A fresh component per probe, so the errors of one document cannot show up in the result of
    // the next.
    QQmlComponent component(&engine());
    // In a folder of its own: a document at the file system's root would import
    // whatever the root holds.
    component.setData(document, QUrl::fromLocalFile(probeDir_.filePath(QStringLiteral("probe.qml"))));
    // create() hands the object to the caller; the smart pointer destroys it when the probe
    // returns, after its property has been read into a string.
    std::unique_ptr<QObject> root(component.create());
    // Errors are returned as text instead of failing here, so that the caller's comparison prints
    // them as the actual value. The prefix keeps them apart from an expected result.
    if (!root) return QStringLiteral("error: ") + component.errorString();
    // A document without the property, or one whose binding threw, yields an empty string, which
    // matches none of the expected texts.
    return root->property("probe").toString();
  }

 private Q_SLOTS:
  // Run by QtTest once, ahead of the other slots and their data functions.
  void initTestCase() {
    rig_ = std::make_unique<AppRig>();
    // Lets the engine find the modules among the resources: with this path "import
    // Tessik.Controls" is looked up as qrc:/Tessik/Controls/qmldir. Without it the probe documents
    // could not rely on those qmldirs being found.
    engine().addImportPath(QStringLiteral("qrc:/"));
  }
  // Releases the rig when the tests are over instead of leaving it to the test object's
  // destructor; QtTest calls this slot even after failures.
  void cleanupTestCase() { rig_.reset(); }

  // The rows carry an index into kModules rather than the entry itself, so Module needs no
  // registration as a meta type. The URI names the row in the log.
  void qmldirsAreTheModulesDefinitions_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(std::size(kModules)); ++i) QTest::newRow(kModules[i].uri) << i;
  }
  void qmldirsAreTheModulesDefinitions() {
    QFETCH(int, index);
    const Module& m = kModules[index];
    // Turns the URI into a folder with a slash at both ends, "/Tessik/Window/Main/". The same
    // string then serves the "prefer" line and the path of the qmldir, each time behind a colon.
    const QString folder = QStringLiteral("/") + QString::fromLatin1(m.uri).replace('.', '/') + "/";
    // The head of the file in its fixed order. For Tessik.Popup the second line becomes
    // "linktarget tessik_popupplugin" and the fifth "typeinfo tessik_popup.qmltypes".
    QStringList expected{QStringLiteral("module %1").arg(m.uri),
                         QStringLiteral("linktarget %1plugin").arg(m.library),
                         QStringLiteral("optional plugin %1plugin").arg(m.library),
                         QStringLiteral("classname %1").arg(m.pluginClass),
                         QStringLiteral("typeinfo %1.qmltypes").arg(m.library)};
    for (const QString& i : m.imports) expected << "import " + i;
    // Stands between the imports and the types. It directs the engine to the resource folder for
    // the module's files, wherever the qmldir itself was found.
    expected << "prefer :" + folder;
    expected << m.types;
    const QString qmldir = readResource(":" + folder + "qmldir");
    // Empty lines are skipped, so a final line break adds no element. Any other difference fails,
    // be it a surplus line, a missing one or two lines in another order.
    QCOMPARE(qmldir.split('\n', Qt::SkipEmptyParts), expected);
  }

  // Counts the documents straight from the qmldirs, without using kModules. The numbers are
  // written out once more here, so a document added or removed has to be changed in both places.
  void typeCountsPerModule() {
    // The eight modules with documents, as the program's windows need them.
    const QList<QPair<QString, int>> counts{{"Tessik.Utils", 30},        {"Tessik.Popup", 3},
                                            {"Tessik.Controls", 11},     {"Tessik.Window.LeftPanel", 6},
                                            {"Tessik.Window.Main", 23},  {"Tessik.Window.Onboarding", 14},
                                            {"Tessik.Window.Setting", 19}, {"Tessik.Window.Others", 4}};
    for (const auto& [uri, count] : counts) {
      const QString qmldir = readResource(":/" + QString(uri).replace('.', '/') + "/qmldir");
      int lines = 0;
      // Adds one for a line that holds the pattern and nothing for the rest. "Checkbox 0.0
      // qml/buttons/Checkbox.qml" counts, while "import QtQuick 2.15" does not. An absent qmldir
      // gives 0 and fails, since the expected counts are all above it.
      for (const QString& line : qmldir.split('\n')) lines += line.contains(QLatin1String(" 0.0 qml/"));
      QVERIFY2(lines == count, qPrintable(uri + ": " + QString::number(lines)));
    }
  }

  void everyPictureDecodesAtItsShownSize_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("shown");
    // The size travels as one QSize, including the 1 for a free side; the test needs no special
    // case for it because a decoded picture is at least one pixel wide and high.
    for (const Picture& p : kPictures) QTest::newRow(p.path) << QString(p.path) << QSize(p.width, p.height);
  }
  void everyPictureDecodesAtItsShownSize() {
    QFETCH(QString, path);
    QFETCH(QSize, shown);
    // The reader is given no target size, so a bitmap comes with its stored pixels and an SVG at
    // the default size it declares. For check_mark.svg that default must be at least 10 x 7.
    QImageReader reader(":/" + path);
    const QImage image = reader.read();
    // Comes before the size check so that a missing or damaged file reports the reader's own error
    // instead of a size of 0x0.
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    // Both sides have to be large enough, so that showing the picture never means enlarging it.
    // preview_button_background.png, for instance, needs 42 x 577 pixels; 42 x 576 would fail and
    // print that size.
    QVERIFY2(image.width() >= shown.width() && image.height() >= shown.height(),
             qPrintable(QStringLiteral("%1x%2").arg(image.width()).arg(image.height())));
  }

  void theIconCarriesSeveralSizes() {
    QImageReader reader(QStringLiteral(":/Tessik/App/icons/app.ico"));
    QVERIFY(reader.canRead());
    // A set of widths, so two images of equal width in the icon, such as two colour depths, count
    // as one size.
    QSet<int> sizes;
    for (int i = 0; i < reader.imageCount(); ++i) {
      // An icon file holds several images; the reader has to be moved to the wanted one before
      // read() decodes it. Each image must decode, not just the sizes asked for below.
      QVERIFY(reader.jumpToImage(i));
      const QImage image = reader.read();
      QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
      sizes << image.width();
    }
    // Counts distinct widths, not images. It stands ahead of the check for particular sizes
    // because its message tells how many were found.
    QVERIFY2(sizes.size() >= 3, qPrintable(QString::number(sizes.size())));
    QVERIFY(sizes.contains(16) && sizes.contains(32) && sizes.contains(256));
  }

  void fontsAreInterAtTheirWeights_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("weight");
    // The names are the endings of the font files and the numbers the usual weight classes in
    // steps of 100. "semibold" with 600 makes the test open inter_semibold.ttf and expect 600
    // inside it.
    const QList<QPair<const char*, int>> weights{{"thin", 100},    {"extralight", 200}, {"light", 300},
                                                 {"regular", 400}, {"medium", 500},     {"semibold", 600},
                                                 {"bold", 700},    {"extrabold", 800},  {"black", 900}};
    for (const auto& [name, weight] : weights) QTest::newRow(name) << QString(name) << weight;
  }
  void fontsAreInterAtTheirWeights() {
    QFETCH(QString, name);
    QFETCH(int, weight);
    QFile file(":/Tessik/App/fonts/inter_" + name + ".ttf");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    // Built from the bytes alone, without entering the font into the application's font database,
    // so an installed Inter cannot stand in for the file. The pixel size of 12 has no influence on
    // the name or the tables read below.
    const QRawFont font(data, 12);
    QVERIFY(font.isValid());
    QCOMPARE(font.familyName(), QStringLiteral("Inter"));
    // The weight class of the font's OS/2 table, what a font database files it under.
    const QByteArray os2 = font.fontTable("OS/2");
    // The weight is a two-byte number at offset 4, behind the version and the average width, so
    // six bytes must be there before it is read. A font without the table gives an empty array and
    // stops here.
    QVERIFY(os2.size() >= 6);
    // Font tables are big-endian whatever the machine. The bytes 0x02 0x58 read as 2 * 256 + 88 =
    // 600, the value for semibold.
    QCOMPARE(int(qFromBigEndian<quint16>(os2.constData() + 4)), weight);
  }

  void clipsAreH264_data() {
    QTest::addColumn<QString>("name");
    // Names without an ending, because each stands for a pair in the same folder: the .mp4 clip
    // and the .jpg picture of the same name, which the test requires too.
    for (const char* n : {"assembly", "cover", "connect", "permissions", "raw", "raw_limit", "plus"}) {
      QTest::newRow(n) << QString(n);
    }
  }
  void clipsAreH264() {
    QFETCH(QString, name);
    QFile file(":/Tessik/Window/Onboarding/video/" + name + ".mp4");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    // An MP4 file starts with a box: four bytes of length, then its four-letter type. The length
    // varies from file to file, so the comparison starts at byte 4. A file too short for this
    // gives a shorter array and fails.
    QCOMPARE(data.mid(4, 4), QByteArray("ftyp"));
    QVERIFY(data.contains("avc1"));  // the H.264 sample entry
    QVERIFY(QFile::exists(":/Tessik/Window/Onboarding/video/" + name + ".jpg"));

    // Decoded through, frame by frame, by ffprobe: the stream is H.264 at an
    // even size and plays a few seconds.
    const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    // A missing tool fails the test instead of skipping it, so the checks on the decoded stream
    // cannot drop out unnoticed.
    QVERIFY2(!ffprobe.isEmpty(), "ffprobe is not installed (scripts/setup installs it)");
    QTemporaryDir dir;
    // ffprobe is a separate process and cannot read this program's resources, so the clip is
    // written to a temporary folder that vanishes at the end of the test.
    const QString copy = dir.filePath(name + ".mp4");
    QFile out(copy);
    // Compares the number of bytes written with the size of the clip, so that a full disk is
    // reported here and not as a broken video.
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(data) == data.size());
    // Flushes the buffered bytes; ffprobe might otherwise read a file that lacks its end.
    out.close();
    QProcess probe;
    // "-count_frames" makes ffprobe decode the stream to its end, which brings damage in the
    // middle to light. "-v error" limits the error output to real errors, and the check that it is
    // empty depends on this. "v:0" picks the first video stream.
    probe.start(ffprobe, {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=codec_name,width,height,nb_read_frames:format=duration", "-of", "json", copy});
    // False after sixty seconds and also when the process could not be started.
    QVERIFY(probe.waitForFinished(60000));
    const QByteArray errors = probe.readAllStandardError();
    // The exit code means something only after a normal exit, hence the order. Error output fails
    // the test even with exit code 0, because ffprobe can report a decoding error and still
    // finish.
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0 && errors.isEmpty(),
             errors.constData());
    // Output that is not JSON gives an empty object here, and then an empty stream list, which the
    // size check below rejects.
    const QJsonObject info = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
    const QJsonArray streams = info.value("streams").toArray();
    QCOMPARE(streams.size(), 1);
    const QJsonObject video = streams.first().toObject();
    QCOMPARE(video.value("codec_name").toString(), QStringLiteral("h264"));
    const int width = video.value("width").toInt();
    const int height = video.value("height").toInt();
    // A missing or non-numeric side reads as 0, which would pass as even; the test for more than
    // zero catches it.
    QVERIFY2(width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0,
             qPrintable(QStringLiteral("%1x%2").arg(width).arg(height)));
    // ffprobe writes the frame count and the duration as JSON strings, unlike width and height.
    // They must be taken as text and then converted, since toInt() on a string value would give 0.
    QVERIFY2(video.value("nb_read_frames").toString().toInt() > 0, "no frame decodes");
    const double seconds = info.value("format").toObject().value("duration").toString().toDouble();
    // Both bounds are allowed values. A duration that is absent or unreadable becomes 0 and fails
    // the lower one.
    QVERIFY2(seconds >= 1 && seconds <= 10, qPrintable(QString::number(seconds)));
  }

  // Each row is a small document whose `probe` property turns the names under test into text. A
  // name the import does not provide either stops the document from loading or leaves the property
  // without its expected value.
  void importsBringTheirNamesIntoScope_data() {
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("expected");
    // Turning a QObject into a string in QML gives its class name followed by an address in
    // parentheses. The rows cut at the first "(", since the address differs from run to run, and
    // so compare class names alone.
    const QByteArray nineControllers =
        "[AudioController, AwbGainController, BlurController, CameramanController, ColorGradingController,"
        " OverlayController, SharpenController, UvcController, VcamController]";
    // The document imports nothing else, so Item and Component must come through the module's own
    // import of QtQuick and the popup types through that of Tessik.Popup. The three Component
    // properties do not create popups; their names still have to resolve for the document to
    // compile.
    QTest::newRow("Tessik.Controls alone")
        << "import Tessik.Controls 0.1\nItem {\n"
           "  property Component a: Component { TessikPopup {} }\n"
           "  property Component b: Component { TessikPopupContent {} }\n"
           "  property Component c: Component { TessikPopupWindow {} }\n"
           "  property string probe: " + nineControllers + ".map(o => String(o).split('(')[0]).join(' ')\n}\n"
        << "Tessik::Controls::AudioController Tessik::Controls::AwbGainController Tessik::Controls::BlurController "
           "Tessik::Controls::CameramanController Tessik::Controls::ColorGradingController "
           "Tessik::Controls::OverlayController Tessik::Controls::SharpenController "
           "Tessik::Controls::UvcController Tessik::Controls::VcamController";
    // QtQml supplies QtObject, as this module's qmldir does not import QtQuick. The controllers
    // come from the four modules it does import, one for each.
    QTest::newRow("Tessik.System")
        << QByteArray("import QtQml\nimport Tessik.System 0.1\nQtObject {\n"
                      "  property string probe: [FwUpdateController, RawController, SonixController, SystemController]"
                      ".map(o => String(o).split('(')[0]).join(' ')\n}\n")
        << "Tessik::System::FwUpdateController Tessik::System::RawController Tessik::System::SonixController "
           "Tessik::System::SystemController";
    // Joins a class name with an enum value, so both imports of the module are seen in one string:
    // the controller object and the AuthState values, of which Main must be 7.
    QTest::newRow("Tessik.Auth")
        << QByteArray("import QtQml\nimport Tessik.Auth 0.1\nQtObject {\n"
                      "  property string probe: String(AuthController).split('(')[0] + ' ' + AuthState.Main\n}\n")
        << "AuthController 7";
    // Item comes through the module's import of QtQuick, and SettingPage through that of
    // Tessik.Window.SettingPage. The expected "5" is the value of Badge as text.
    QTest::newRow("Tessik.Window.Setting")
        << QByteArray("import Tessik.Window.Setting 0.1\nItem { property string probe: SettingPage.Badge }\n")
        << "5";
    // SettingPage arrives here over two steps: this module imports Tessik.Window.Setting, which in
    // turn imports Tessik.Window.SettingPage. Dropping either import would take the name out of
    // scope.
    QTest::newRow("Tessik.Window.Controller")
        << QByteArray("import QtQml\nimport Tessik.Window.Controller 0.1\nQtObject {\n"
                      "  property string probe: String(WindowController).split('(')[0] + ' ' + SettingPage.Updates\n}\n")
        << "Tessik::Window::WindowController 1";
    // The name in QML and the name of the class differ: documents write Pubsub, while the object
    // behind it is a Tessik::Pubsub::Service.
    QTest::newRow("Tessik.Pubsub")
        << QByteArray("import QtQml\nimport Tessik.Pubsub 0.1\nQtObject {\n"
                      "  property string probe: String(Pubsub).split('(')[0]\n}\n")
        << "Tessik::Pubsub::Service";
    // This URI has no entry in kModules, so the qmldir test does not cover it; the row checks that
    // the import itself works and offers App.
    QTest::newRow("Tessik 0.1")
        << QByteArray("import QtQml\nimport Tessik 0.1\nQtObject { property string probe: String(App).split('(')[0] }\n")
        << "App";
    // Four modules in one document, which also shows that their names do not get in each other's
    // way. Two of the classes live in a namespace and two do not, as the expected text spells out.
    QTest::newRow("Tessik.Config, Tessik.Preview, Tessik.Ux, Tessik.Popup")
        << QByteArray("import QtQml\nimport Tessik.Config 0.1\nimport Tessik.Preview 0.1\nimport Tessik.Ux 0.1\n"
                      "import Tessik.Popup 0.1\nQtObject {\n"
                      "  property string probe: [ConfigController, PreviewController, UxController, PopupController]"
                      ".map(o => String(o).split('(')[0]).join(' ')\n}\n")
        << "ConfigController Tessik::Preview::PreviewController Tessik::Ux::UxController PopupController";
    // The qmldir lists its types under 0.0, and they must be visible to an import of that version
    // as well as to one of 0.1. The instanceof check also needs Rectangle, which the module's
    // QtQuick import provides.
    for (const char* version : {"0.0", "0.1"}) {
      QTest::newRow(QByteArray("Tessik.Utils ") + version)
          << (QByteArray("import Tessik.Utils ") + version +
              "\nItem {\n  property Item button: RectangleButton {}\n"
              "  property string probe: button instanceof Rectangle ? 'a button' : 'none'\n}\n")
          << "a button";
    }
  }
  void importsBringTheirNamesIntoScope() {
    QFETCH(QByteArray, document);
    QFETCH(QString, expected);
    // When a document does not load, probe() returns the error text, so the failed comparison
    // shows the reason next to the expected names.
    QCOMPARE(probe(document), expected);
  }

  // Five addresses that all lead to one document. In the third, "images/.." cancels itself out and
  // leaves the canonical path; the last two differ from it in surplus slashes alone.
  void qrcUrlsFindTheSameDocumentInAnySpelling_data() {
    QTest::addColumn<QString>("url");
    QTest::newRow("canonical") << "qrc:/Tessik/Utils/qml/buttons/CircularButton.qml";
    QTest::newRow("dot") << "qrc:/Tessik/Utils/qml/./buttons/CircularButton.qml";
    QTest::newRow("dot dot") << "qrc:/Tessik/Utils/qml/images/../buttons/CircularButton.qml";
    QTest::newRow("extra leading slash") << "qrc:///Tessik/Utils/qml/buttons/CircularButton.qml";
    QTest::newRow("doubled slash inside") << "qrc:/Tessik/Utils/qml//buttons/CircularButton.qml";
  }
  void qrcUrlsFindTheSameDocumentInAnySpelling() {
    QFETCH(QString, url);
    QQmlComponent component(&engine(), QUrl(url));
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    // CircularButton stands on RectangleButton, a Rectangle: the same document
    // whichever way its address is written.
    QVERIFY(QByteArray(object->metaObject()->className()).startsWith("CircularButton_QMLTYPE_"));
    // The engine appends a number to the class name it makes for a document, and that number
    // depends on what was loaded earlier. Just the part before it is compared.
    QVERIFY(QByteArray(object->metaObject()->superClass()->className()).startsWith("RectangleButton_QMLTYPE_"));
  }

  void topLevelDocumentsLoadWithoutWarnings_data() {
    QTest::addColumn<QString>("url");
    // Tells which root type to expect: the popup host is an item, the other six documents are
    // windows.
    QTest::addColumn<bool>("window");
    QTest::newRow("main") << "qrc:/Tessik/Window/Main/qml/MainWindow.qml" << true;
    QTest::newRow("onboarding") << "qrc:/Tessik/Window/Onboarding/qml/OnboardingWindow.qml" << true;
    QTest::newRow("setting") << "qrc:/Tessik/Window/Setting/qml/SettingWindow.qml" << true;
    QTest::newRow("animation keyboard") << "qrc:/Tessik/Window/Others/qml/AnimationKeyboardWindow.qml" << true;
    QTest::newRow("referral") << "qrc:/Tessik/Window/Others/qml/ReferralWindow.qml" << true;
    QTest::newRow("resolution warning") << "qrc:/Tessik/Window/Others/qml/ResolutionWarningWindow.qml" << true;
    QTest::newRow("popup host") << "qrc:/Tessik/Window/Others/qml/PopupWindows.qml" << false;
  }
  void topLevelDocumentsLoadWithoutWarnings() {
    QFETCH(QString, url);
    QFETCH(bool, window);
    // Set up before the component, so that warnings from compiling the document are caught as well
    // as those from creating it. It has to stay outside the inner block to outlive the objects
    // made there.
    WarningTrap trap(engine());
    {
      // The block ends before the warnings are compared: the window is destroyed first, then the
      // component, and what bindings or handlers report during that teardown still counts.
      QQmlComponent component(&engine(), QUrl(url));
      std::unique_ptr<QObject> object(component.create());
      QVERIFY2(object, qPrintable(component.errorString()));
      if (window) {
        QVERIFY(qobject_cast<QQuickWindow*>(object.get()));
      } else {
        QVERIFY(qobject_cast<QQuickItem*>(object.get()));
      }
      // Lets events already queued by the creation run while the object exists, so that warnings
      // from delayed work are not missed.
      QCoreApplication::processEvents();
    }
    // Compared with an empty list instead of testing for emptiness, so that a failure prints a
    // warning that was collected.
    QCOMPARE(trap.lines(), QStringList());
  }

  // Compares the registration functions visible in the built program with those the modules need,
  // in both directions: a missing one fails, and so does one that no list here mentions.
  void theProgramExportsTheRegistrationFunctions() {
    QProcess nm;
    // "-D" reads the dynamic symbols, those visible from outside the program. "-C" turns C++
    // symbols back into readable names with their "()", and "--defined-only" leaves out what the
    // program merely uses from libraries.
    nm.start(QStringLiteral("nm"), {"-D", "-C", "--defined-only", QStringLiteral(TESSIK_STUDIO_PATH)});
    QVERIFY(nm.waitForFinished(60000));
    QCOMPARE(nm.exitCode(), 0);
    QStringList found;
    for (const QByteArray& line : nm.readAllStandardOutput().split('\n')) {
      const int at = line.indexOf("qml_register_types_");
      // Keeps the line from the function's name onward and so drops the address and the symbol
      // type in front of it. Lines for other symbols are skipped.
      if (at >= 0) found << QString::fromLatin1(line.mid(at));
    }
    // nm lists symbols in an order of its own, so both lists are sorted before they are compared.
    // A name found twice stays in twice and would fail the comparison.
    found.sort();
    QStringList expected;
    for (const Module& m : kModules) {
      if (QByteArray(m.uri) == "Tessik.App") continue;  // its plugin is not part of the program
      expected << QStringLiteral("qml_register_types_%1()").arg(QString(m.uri).replace('.', '_'));
    }
    // The modules that declare the controllers and the settings pages, one
    // per URI, and the classes their members point to.
    for (const char* uri :
         {"Tessik.Controllers", "Tessik.AuthController", "Tessik.AuthState", "Tessik.ConfigController",
          "Tessik.Controls.AudioController", "Tessik.Controls.AwbGainController", "Tessik.Controls.BlurController",
          "Tessik.Controls.CameramanController", "Tessik.Controls.ColorGradingController",
          "Tessik.Controls.OverlayController", "Tessik.Controls.SharpenController", "Tessik.Controls.UvcController",
          "Tessik.Controls.VcamController", "Tessik.Preview.PreviewController", "Tessik.System.FwUpdateController",
          "Tessik.System.RawController", "Tessik.System.SonixController", "Tessik.System.SystemController",
          "Tessik.Ux.UxController", "Tessik.Windows", "Tessik.PopupController", "Tessik.Window.WindowController",
          "Tessik.Window.SettingPage"})
      expected << QStringLiteral("qml_register_types_%1()").arg(QString(uri).replace('.', '_'));
    expected.sort();
    QCOMPARE(found, expected);
  }

  // Looks into the baked shader with the qsb tool: first which shader languages it contains, then
  // whether its inputs match the names and the layout a ShaderEffect works with.
  void theShaderIsBakedForEveryInterface() {
    QTemporaryDir dir;
    QFile baked(QStringLiteral(":/Tessik/Preview/shaders/FlipImage.frag.qsb"));
    QVERIFY(baked.open(QIODevice::ReadOnly));
    // qsb needs a real file as well, so the shader is copied out of the resources first.
    const QString copy = dir.filePath(QStringLiteral("FlipImage.frag.qsb"));
    QFile out(copy);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(baked.readAll());
    // Closed before qsb starts, so that the whole shader is on disk when the tool reads it.
    out.close();
    QProcess qsb;
    qsb.start(QStringLiteral(TESSIK_QSB_PATH), {"--dump", copy});
    QVERIFY(qsb.waitForFinished(60000));
    QCOMPARE(qsb.exitCode(), 0);
    const QString dump = QString::fromUtf8(qsb.readAllStandardOutput());
    QVERIFY(dump.contains(QLatin1String("Stage: Fragment")));
    // The variants for the different graphics interfaces: three kinds of GLSL for OpenGL and
    // OpenGL ES, HLSL for Direct3D, MSL for Metal and SPIR-V for Vulkan. The missing one is named
    // when the check fails.
    for (const char* language : {"GLSL 100 es", "GLSL 120", "GLSL 150", "HLSL 50", "MSL 12", "SPIR-V 100"}) {
      QVERIFY2(dump.contains(QLatin1String(language)), language);
    }
    // The reflection, a JSON object after its heading.
    const int start = dump.indexOf('{', dump.indexOf(QLatin1String("Reflection info:")));
    // Finds the end of the JSON object by counting braces, as more text may follow it in the dump.
    // For {"a":{}} the depth runs 1, 2, 1, 0, the loop stops at index 7, and the 7 - 0 + 1 = 8
    // characters from the start are the object.
    int depth = 0, end = start;
    for (; end < dump.size(); ++end) {
      if (dump[end] == '{') ++depth;
      if (dump[end] == '}' && --depth == 0) break;
    }
    const QJsonObject reflection = QJsonDocument::fromJson(dump.mid(start, end - start + 1).toUtf8()).object();
    const QJsonArray blocks = reflection["uniformBlocks"].toArray();
    // An object that was not found or did not parse has no blocks, so this check also covers the
    // search above.
    QCOMPARE(blocks.size(), 1);
    const QJsonArray members = blocks[0].toObject()["members"].toArray();
    QCOMPARE(members.size(), 2);
    // The std140 layout ShaderEffect fills: the matrix first, the opacity after it.
    QCOMPARE(members[0].toObject()["name"].toString(), QStringLiteral("qt_Matrix"));
    QCOMPARE(members[0].toObject()["type"].toString(), QStringLiteral("mat4"));
    QCOMPARE(members[0].toObject()["offset"].toInt(), 0);
    QCOMPARE(members[1].toObject()["name"].toString(), QStringLiteral("qt_Opacity"));
    QCOMPARE(members[1].toObject()["type"].toString(), QStringLiteral("float"));
    // The matrix has sixteen floats of four bytes each, so it fills bytes 0 to 63 and the opacity
    // follows at 64. The shader must declare the opacity even though it does not apply it, or the
    // block would have one member instead of two.
    QCOMPARE(members[1].toObject()["offset"].toInt(), 64);
    const QJsonArray samplers = reflection["combinedImageSamplers"].toArray();
    QCOMPARE(samplers.size(), 1);
    // A ShaderEffect connects textures by name: its property `source` feeds the sampler called
    // "source". Renaming one without the other would leave the shader without its picture.
    QCOMPARE(samplers[0].toObject()["name"].toString(), QStringLiteral("source"));
    QCOMPARE(samplers[0].toObject()["type"].toString(), QStringLiteral("sampler2D"));
  }
};

// Creates the application object first, then the test object, and runs the slots in the order they
// are declared. The fonts, windows and QML components used above need that application object to
// exist.
QTEST_MAIN(ModulesTest)
#include "modules_qtest.moc"
