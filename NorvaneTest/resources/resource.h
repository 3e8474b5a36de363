// Resource ids of NorvaneTest: dialog templates, the icon and the controls.
#pragma once

// Icon
#define IDR_MAINFRAME 128

// Dialog templates
#define IDD_NORVANETEST_DIALOG 102
#define IDD_BACKLIGHT 129
#define IDD_POWER 130
#define IDD_ETC 131
#define IDD_SCANNER 132
#define IDD_SYSTEMINFO 134
#define IDD_DISPLAY 135
#define IDD_SYSTEMINFOEX 137
#define IDD_INPUT 138
#define IDD_KEYASSIGN 139
#define IDD_MFGTEST 140

// Main dialog
#define IDC_TAB 1000

// Backlight page
#define IDC_AC_BRIGHTNESS 1001
#define IDC_BATTERY_BRIGHTNESS 1002
#define IDC_BACKLIGHT_MODE 1004

// Scanner page
#define IDC_SCANNER_POWER 1005
#define IDC_VIBRATOR_POWER 1008
#define IDC_VIBRATOR_DURATION 1058
#define IDC_VIBRATOR_START 1059

// Etc page
#define IDC_LED_STATE 1007
#define IDC_IPM_MODE 1011
#define IDC_WIFI_POWER 1013
#define IDC_LED_COLOR 1015
#define IDC_BT_POWER 1017
#define IDC_AUTO_HIDE 1018

// Power page
#define IDC_REBOOT 1010
#define IDC_IMAGE_UPGRADE 1012
#define IDC_AC_TIMEOUT 1016
#define IDC_POWER_BUTTON 1019
#define IDC_BATTERY_TIMEOUT 1020

// Display page
#define IDC_ROTATE_ANGLE 1047
#define IDC_TOUCH_DISABLE 1057
#define IDC_TOUCH_ENABLE 1058

// Input dialog
#define IDC_INPUT_VALUE 1049
#define IDC_INPUT_PROMPT 1050

// Button page
#define IDC_KEY_LIST 1051
#define IDC_ASSIGN_DEFAULT 1060
#define IDC_ASSIGN_NO_FUNCTION 1062
#define IDC_ASSIGN_SCAN 1063
#define IDC_ASSIGN_APPLICATION 1064

// MFGTest page
#define IDC_MFG_ITEMS 1052
#define IDC_MFG_RESULT 1054
#define IDC_MFG_FUNC_NAME 1055

// Views that the pages create themselves
#define IDC_SYSTEMINFO_TREE 0x2005
#define IDC_SYSTEMINFOEX_LIST 0x2500
