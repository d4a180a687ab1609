import QtQuick 2.15
import Tessik 0.1
import Tessik.Auth 0.1
import Tessik.Config 0.1
import Tessik.Popup 0.1
import Tessik.PopupController 0.1
import Tessik.System 0.1
import Tessik.Window.WindowController 0.1
import "OthersLinks.js" as Links

// The invisible host of the program-wide notices: one always-on-top popup
// window per id, each shown when anyone asks PopupController for that id and
// placed with its bottom-right corner near the tray, on the screen the main
// window is on.
Item {
    id: host

    readonly property int trayPositionX: WindowController.main.screenX + WindowController.main.screenWidth - 64
    readonly property int trayPositionY: WindowController.main.screenY + WindowController.main.screenHeight - 24
    readonly property point trayCorner: Qt.point(trayPositionX, trayPositionY)

    readonly property color warningYellow: "#FFD12E"
    readonly property color warningLabel: "#4F4F4F"

    visible: false

    // The crash report goes out first, so that the mail can refer to it.
    function contactSupport() {
        App.feedback.uploadEventLog()
        Qt.openUrlExternally(App.feedback.getIssueMailUrl())
    }

    component CornerPopup: TessikPopupWindow {
        // The spot the window's bottom-right corner sits at.
        property point corner
        x: corner.x - width
        y: corner.y - height
    }

    CornerPopup {
        id: trayMenuHint
        objectName: "tray_menu_hint"
        corner: host.trayCorner
        staticWidth: 275
        popupId: "tray_menu_hint"
        descriptionText: "You can unhide Tessik Studio from the tray icon."
        primaryText: "OK, got it!"
        onPrimaryClicked: ConfigController.ux.trayHintShown = true

        // Closing the main window leaves the program in the tray; say so once.
        Connections {
            target: WindowController.main
            function onClosed() {
                if (WindowController.main.canOpen() && !ConfigController.ux.trayHintShown)
                    trayMenuHint.shown = false
            }
            function onOpened() {
                trayMenuHint.shown = true
            }
        }
    }

    CornerPopup {
        objectName: "gpu_is_changed"
        corner: host.trayCorner
        popupId: "gpu_is_changed"
        descriptionText: "You change the GPU setup. You need to restart Tessik Studio to apply changes."
        primaryText: "Restart now!"
        onPrimaryClicked: App.restartApp()
    }

    CornerPopup {
        objectName: "dal_vcam_cleanmymac_warning"
        corner: host.trayCorner
        staticHeight: 125
        popupId: "dal_vcam_cleanmymac_warning"
        descriptionText: "Tessik has detected that you have CleanMyMac installed, it could interfere with plus camera."
        primaryText: "Ok, got it!"
        onPrimaryClicked: AuthController.triggerDALPluginInstall(false)
    }

    CornerPopup {
        objectName: "sysExt_installation_failed"
        corner: host.trayCorner
        staticHeight: 125
        popupId: "sysExt_installation_failed"
        descriptionText: "Tessik Plus failed to install, we'll install legacy Plus camera instead."
        primaryText: "Ok, got it!"
        // What the button does depends on a fresh look for the cleaner app.
        onShownChanged: {
            if (!shown)
                App.broadcast("ui", "check_cleanmymac", "null")
        }
        onPrimaryClicked: {
            if (Number(AuthController.cleanMyMacInstalled) !== 1)
                AuthController.triggerDALPluginInstall(false)
            else
                PopupController.showPopup("dal_vcam_cleanmymac_warning")
        }
    }

    CornerPopup {
        objectName: "sysExt_uninstallation_failed"
        corner: host.trayCorner
        staticHeight: 125
        popupId: "sysExt_uninstallation_failed"
        descriptionText: "Tessik Plus is failed to uninstall. Please contact support to troubleshoot."
        primaryText: "Contact support"
        onPrimaryClicked: host.contactSupport()
    }

    CornerPopup {
        objectName: "disk_is_full_write_failed"
        corner: host.trayCorner
        staticHeight: 125
        popupId: "disk_is_full_write_failed"
        descriptionText: "Disk is full. Tessik is unable to write important files, please fix the issue or contact support to troubleshoot."
        primaryText: "Contact support"
        secondaryText: "OK, got it!"
        onPrimaryClicked: host.contactSupport()
    }

    CornerPopup {
        objectName: "profile_config_read_write_failed"
        corner: host.trayCorner
        staticHeight: 125
        popupId: "profile_config_read_write_failed"
        descriptionText: "Tessik is unable to read/write important files, please contact support to troubleshoot."
        primaryText: "Contact support"
        onPrimaryClicked: host.contactSupport()
    }

    CornerPopup {
        objectName: "external_app_change_your_resolution"
        corner: host.trayCorner
        staticWidth: 325
        staticHeight: 125
        popupId: "external_app_change_your_resolution"
        descriptionText: "⚠️ Warning - A 3rd party app has changed your Tessik's resolution. We reverted back to the "
                         + RawController.resolution + " from your saved Tessik settings."
        primaryText: "OK, got it!"
        primaryColor: "#FFB200"
    }

    CornerPopup {
        id: extensionNotInstalled
        objectName: "system_extension_is_not_installed"
        corner: host.trayCorner
        popupId: "system_extension_is_not_installed"
        descriptionText: "Tessik Plus is not installed properly. Click to reinstall"
        primaryText: "Reinstall Tessik Plus"
        // Reinstalling makes sense only once the user is past the wizard.
        // Dismissed rather than merely hidden, so a later request in Main
        // shows it again.
        onShownChanged: {
            if (!shown && AuthController.state !== AuthState.Main)
                shown = true
        }
        onPrimaryClicked: {
            RawController.showSysExtInstallGuide = true
            AuthController.triggerSysExtInstall()
        }
    }

    CornerPopup {
        objectName: "failed_to_init_camera"
        corner: host.trayCorner
        staticHeight: 125
        popupId: "failed_to_init_camera"
        descriptionText: "Tessik Studio failed to initialize the camera feed. This may be caused by other apps using the physical camera."
        primaryText: "OK, got it!"
    }

    CornerPopup {
        objectName: "save_profile_reminder"
        corner: host.trayCorner
        popupId: "save_profile_reminder"
        descriptionText: "Your profile is changed, save new profile?"
        primaryText: "Save"
        secondaryText: "Discard"
        secondaryTextColor: "black"
        onPrimaryClicked: ConfigController.saveProfileHandler()
        onSecondaryClicked: ConfigController.resetProfileHandler()
    }

    CornerPopup {
        objectName: "vcam_32bit_warning"
        corner: host.trayCorner
        staticHeight: 125
        popupId: "vcam_32bit_warning"
        descriptionText: "You are using an outdated 32-bit app with Tessik. Please update to a 64-bit version to avoid potential issues."
        primaryText: "Learn More"
        secondaryText: "Ignore"
        onPrimaryClicked: Qt.openUrlExternally(Links.legacyAppsPage)
    }

    CornerPopup {
        objectName: "old_vcam_detected"
        corner: host.trayCorner
        staticWidth: 309
        staticHeight: 130
        popupId: "old_vcam_detected"
        descriptionText: "We've detected unused files from an older Tessik installation, please grant us permission to remove."
        primaryText: "OK, got it!"
        onPrimaryClicked: AuthController.triggerDALPluginUninstall()
    }

    CornerPopup {
        objectName: "incompatible_app_detected"
        corner: host.trayCorner
        popupId: "incompatible_app_detected"
        descriptionText: "Found EOS Webcam Utility, TessikStudio doesn't work when the utility is installed."
        primaryText: "OK, got it!"
    }

    CornerPopup {
        objectName: "log_saved_to_desktop"
        corner: host.trayCorner
        popupId: "log_saved_to_desktop"
        descriptionText: "Log is now compressed and saved to desktop."
        primaryText: "OK, got it!"
    }

    CornerPopup {
        objectName: "error_clearing_config"
        corner: host.trayCorner
        staticWidth: 309
        staticHeight: 130
        popupId: "error_clearing_config"
        descriptionText: "Error occurred when we trying to clear config folder. Please check permission of the files/folders."
        primaryText: "OK, got it!"
    }

    CornerPopup {
        objectName: "error_saving_log_to_desktop"
        corner: host.trayCorner
        popupId: "error_saving_log_to_desktop"
        descriptionText: "Error occurred while we trying to save log to desktop."
        primaryText: "OK, got it!"
    }

    CornerPopup {
        objectName: "restart_3rd_party_app_uninstall"
        corner: host.trayCorner
        staticWidth: 309
        staticHeight: 130
        popupId: "restart_3rd_party_app_uninstall"
        descriptionText: "⚠️ You must restart 3rd party apps like Zoom, Loom, Chrome in order for DAL to properly uninstall."
        primaryText: "Close Apps"
        primaryColor: host.warningYellow
        primaryTextColor: host.warningLabel
        onPrimaryClicked: App.broadcast("ui", "restart_3rd_party_app", "false")
    }

    CornerPopup {
        objectName: "restart_3rd_party_app_install"
        corner: host.trayCorner
        staticWidth: 309
        staticHeight: 130
        popupId: "restart_3rd_party_app_install"
        descriptionText: "⚠️ You must restart Tessik and 3rd party apps like Zoom, Loom, Chrome in order for DAL to properly install."
        primaryText: "Close Apps"
        primaryColor: host.warningYellow
        primaryTextColor: host.warningLabel
        onPrimaryClicked: App.broadcast("ui", "restart_3rd_party_app", "true")
    }

    CornerPopup {
        objectName: "troubleshoot_install_ext"
        corner: host.trayCorner
        staticWidth: 309
        staticHeight: 130
        popupId: "troubleshoot_install_ext"
        descriptionText: "⚠️ You must restart Tessik and 3rd party apps like Zoom, Loom, Chrome in order for Plus to properly install."
        primaryText: "Close Apps"
        primaryColor: host.warningYellow
        primaryTextColor: host.warningLabel
        onPrimaryClicked: App.broadcast("ui", "restart_3rd_party_app", "true")
    }

    CornerPopup {
        objectName: "troubleshoot_uninstall_ext"
        corner: host.trayCorner
        staticWidth: 309
        staticHeight: 130
        popupId: "troubleshoot_uninstall_ext"
        descriptionText: "⚠️ You must restart your system to completely uninstall Tessik Plus system extension."
        primaryText: "Ok, Got it!"
        primaryColor: host.warningYellow
        primaryTextColor: host.warningLabel
    }

    CornerPopup {
        objectName: "invalid_exec_path_for_ext"
        corner: host.trayCorner
        staticWidth: 309
        staticHeight: 130
        popupId: "invalid_exec_path_for_ext"
        descriptionText: "⚠️ TessikStudio is running from incorrect path, please make sure you install TessikStudio in /Applications."
        primaryText: "Ok, Got it!"
        primaryColor: host.warningYellow
        primaryTextColor: host.warningLabel
    }

    CornerPopup {
        objectName: "camext_installed_need_reboot"
        corner: host.trayCorner
        staticWidth: 309
        staticHeight: 130
        popupId: "camext_installed_need_reboot"
        descriptionText: "We detected an inactive version of Tessik Plus on your system. Reboot to continue installation."
        primaryText: "Reboot"
        primaryColor: host.warningYellow
        primaryTextColor: host.warningLabel
        // Until the machine restarts the installation is still pending.
        persistent: true
        onPrimaryClicked: SystemController.rebootSystem()
    }
}
