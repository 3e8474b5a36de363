/*
 * norvane.dll: the device-control library of the handheld terminal.
 *
 * Plain C exports with 32-bit BOOL results: non-zero for success, 0 for failure, after which
 * GetLastError() holds what the failing platform call left. Output buffers belong to the caller
 * and are written only on success unless an export says otherwise.
 *
 * On a PC the library runs against the virtual terminal: create one with
 * `norvane-terminal init`, link with `pkg-config --libs norvane`.
 */
#ifndef NORVANE_H
#define NORVANE_H

#include "norvane/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Peripheral power and mode control --------------------------------------------------
 * Each call opens the control driver, sends its request and closes it again. Arguments go to
 * the driver unchanged. */
BOOL WLanTurnon(DWORD on);          /* wireless LAN radio: 1 on, 0 off */
BOOL BTTurnon(DWORD on);            /* Bluetooth radio: 1 on, 0 off */
BOOL ScannerTurnon(DWORD on);       /* bar-code scanner power: 1 on, 0 off */
BOOL VibratorTurnon(DWORD on);      /* vibrator: 1 on, 0 off */
BOOL VibratorOn_wDelay(DWORD duration); /* timed vibration (1, 2 or 3) */
BOOL EnablePowerButton(DWORD enable);   /* 1 enable, 0 disable */
BOOL TouchPannelControl(DWORD enable);  /* non-zero enables the touch panel, 0 disables it */
BOOL SetIPMMode(DWORD mode);        /* CPU power mode: 0 D0CS, 1 104MHZ, 2 416MHZ, 3 624MHZ */
BOOL GetIPMMode(DWORD* mode);       /* current CPU power mode; *mode untouched on failure */
/* Status LED. colour: 0 red, 1 blue, 2 green. state: 0 off, 1 on, 2 one blink (returns after
 * about 1.6 s); any other state sends nothing and succeeds. */
BOOL ScanLEDTurnOn(DWORD colour, DWORD state);

#ifdef __cplusplus
}
#endif

#endif
