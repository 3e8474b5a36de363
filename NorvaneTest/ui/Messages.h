// Messages, notification codes, command ids and window styles that the dialog layer speaks.
// The numbers are the platform's, so that a template or a handler reads as it would on the
// unit; the layer maps them onto Qt widgets and signals.
#pragma once

#include <cstdint>

#include "norvane/platform.h"

typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;

// ---- Messages --------------------------------------------------------------------------
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_HSCROLL = 0x0114;

// ---- Command ids -------------------------------------------------------------------------
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDC_STATIC = -1;  // a control without an id of its own

// ---- Notification codes -----------------------------------------------------------------
constexpr UINT BN_CLICKED = 0;
constexpr UINT CBN_SELCHANGE = 1;
constexpr UINT NM_DBLCLK = static_cast<UINT>(-3);
constexpr UINT TCN_SELCHANGE = static_cast<UINT>(-551);

// Trackbar scroll codes carried in the low word of WM_HSCROLL's wParam.
constexpr UINT TB_THUMBPOSITION = 4;
constexpr UINT TB_THUMBTRACK = 5;
constexpr UINT TB_ENDTRACK = 8;

// ---- ShowWindow commands ----------------------------------------------------------------
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;

// ---- Window styles ----------------------------------------------------------------------
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_CHILD = 0x40000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
constexpr DWORD WS_DISABLED = 0x08000000u;
constexpr DWORD WS_CAPTION = 0x00C00000u;
constexpr DWORD WS_BORDER = 0x00800000u;
constexpr DWORD WS_VSCROLL = 0x00200000u;
constexpr DWORD WS_HSCROLL = 0x00100000u;
constexpr DWORD WS_SYSMENU = 0x00080000u;
constexpr DWORD WS_GROUP = 0x00020000u;
constexpr DWORD WS_TABSTOP = 0x00010000u;

constexpr DWORD DS_SETFONT = 0x40u;
constexpr DWORD DS_MODALFRAME = 0x80u;

// The unit's extended style that puts an OK button into the caption bar.
constexpr DWORD WS_EX_CAPTIONOKBTN = 0x80000000u;

constexpr DWORD BS_PUSHBUTTON = 0x0u;
constexpr DWORD BS_AUTOCHECKBOX = 0x3u;
constexpr DWORD BS_GROUPBOX = 0x7u;
constexpr DWORD BS_AUTORADIOBUTTON = 0x9u;

constexpr DWORD SS_LEFT = 0x0u;

constexpr DWORD ES_LEFT = 0x0u;
constexpr DWORD ES_AUTOHSCROLL = 0x80u;

constexpr DWORD CBS_DROPDOWNLIST = 0x3u;
constexpr DWORD CBS_SORT = 0x100u;

constexpr DWORD TBS_AUTOTICKS = 0x1u;
constexpr DWORD TBS_HORZ = 0x0u;
constexpr DWORD TBS_BOTH = 0x8u;

constexpr DWORD LVS_REPORT = 0x1u;
constexpr DWORD LVS_EX_GRIDLINES = 0x1u;
constexpr DWORD LVS_EX_FULLROWSELECT = 0x20u;
constexpr DWORD LVS_EX_GRADIENT = 0x20000000u;
constexpr int LVCFMT_LEFT = 0;
constexpr int LVCFMT_RIGHT = 1;
constexpr int LVCFMT_CENTER = 2;

constexpr DWORD TVS_HASBUTTONS = 0x1u;
constexpr DWORD TVS_HASLINES = 0x2u;
constexpr DWORD TVS_LINESATROOT = 0x4u;
constexpr DWORD TVS_DISABLEDRAGDROP = 0x10u;
constexpr DWORD TVS_NOHSCROLL = 0x8000u;

// ---- Words ------------------------------------------------------------------------------
constexpr WPARAM MAKEWPARAM(unsigned low, unsigned high) {
    return static_cast<WPARAM>((low & 0xFFFFu) | ((high & 0xFFFFu) << 16));
}
constexpr unsigned LOWORD(uintptr_t v) { return static_cast<unsigned>(v & 0xFFFFu); }
constexpr unsigned HIWORD(uintptr_t v) { return static_cast<unsigned>((v >> 16) & 0xFFFFu); }

class CWnd;

// The header every WM_NOTIFY carries.
struct NMHDR {
    CWnd* hwndFrom = nullptr;
    uintptr_t idFrom = 0;
    UINT code = 0;
};

// A list view's activation notification (NM_DBLCLK): the row under the pointer, -1 for none.
struct NMITEMACTIVATE {
    NMHDR hdr;
    int iItem = -1;
    int iSubItem = 0;
};
