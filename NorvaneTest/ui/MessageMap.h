// Message maps: a class's table that routes WM_COMMAND notifications of its controls,
// WM_NOTIFY codes and WM_HSCROLL to its member handlers. Each entry keeps a typed pointer to
// the member function; a class's map names its base's map, and lookups walk up the chain.
//
//   const MessageMap* CEtcTest::GetMessageMap() const {
//       static const MessageMap map(CDialog::GetThisMessageMap(), {
//           OnBnClicked(IDC_WIFI_POWER, &CEtcTest::OnBnClickedWifiPower),
//           OnCbnSelchange(IDC_LED_COLOR, &CEtcTest::OnCbnSelchangeLed),
//       });
//       return &map;
//   }
#pragma once

#include <functional>
#include <initializer_list>
#include <vector>

#include "Messages.h"

class CWnd;

constexpr int kAnyId = -2;  // an entry that answers for every control

struct MessageEntry {
    UINT message = 0;
    UINT code = 0;
    int id = kAnyId;
    // Runs the handler on the window that received the message; *result is the message's
    // result (WM_NOTIFY handlers write it).
    std::function<void(CWnd& self, WPARAM wParam, LPARAM lParam, LRESULT* result)> call;
};

struct MessageMap {
    MessageMap(const MessageMap* base, std::initializer_list<MessageEntry> entries)
        : base(base), entries(entries) {}
    const MessageMap* base;
    std::vector<MessageEntry> entries;

    // The first entry for the message, its code and the control's id, this class first.
    const MessageEntry* Find(UINT message, UINT code, int id) const {
        for (const MessageMap* m = this; m; m = m->base)
            for (const auto& e : m->entries)
                if (e.message == message && e.code == code && (e.id == kAnyId || e.id == id))
                    return &e;
        return nullptr;
    }
};

// BN_CLICKED of a button.
template <class T>
MessageEntry OnBnClicked(int id, void (T::*handler)()) {
    return {WM_COMMAND, BN_CLICKED, id,
            [handler](CWnd& self, WPARAM, LPARAM, LRESULT*) { (static_cast<T&>(self).*handler)(); }};
}

// CBN_SELCHANGE of a combo box.
template <class T>
MessageEntry OnCbnSelchange(int id, void (T::*handler)()) {
    return {WM_COMMAND, CBN_SELCHANGE, id,
            [handler](CWnd& self, WPARAM, LPARAM, LRESULT*) { (static_cast<T&>(self).*handler)(); }};
}

// A WM_NOTIFY code from one control: handler(header, result).
template <class T>
MessageEntry OnNotifyCode(UINT code, int id, void (T::*handler)(NMHDR*, LRESULT*)) {
    return {WM_NOTIFY, code, id, [handler](CWnd& self, WPARAM, LPARAM lParam, LRESULT* result) {
                (static_cast<T&>(self).*handler)(reinterpret_cast<NMHDR*>(lParam), result);
            }};
}

// WM_HSCROLL from any horizontal trackbar: handler(scroll code, position, the trackbar).
template <class T>
MessageEntry OnWmHScroll(void (T::*handler)(UINT, UINT, CWnd*)) {
    return {WM_HSCROLL, 0, kAnyId, [handler](CWnd& self, WPARAM wParam, LPARAM lParam, LRESULT*) {
                (static_cast<T&>(self).*handler)(LOWORD(wParam), HIWORD(wParam),
                                                 reinterpret_cast<CWnd*>(lParam));
            }};
}
