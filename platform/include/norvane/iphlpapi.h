/*
 * The IP helper module "iphlpapi.dll" and the Bluetooth driver module "btdrt.dll": the records
 * and entry points that callers look up with GetProcAddressW.
 */
#ifndef NORVANE_IPHLPAPI_H
#define NORVANE_IPHLPAPI_H

#include <time.h>

#include "norvane/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MAX_ADAPTER_NAME_LENGTH 256
#define MAX_ADAPTER_DESCRIPTION_LENGTH 128
#define MAX_ADAPTER_ADDRESS_LENGTH 8
#ifndef ERROR_BUFFER_OVERFLOW /* windows.h has them already */
#define ERROR_BUFFER_OVERFLOW 111L
#define ERROR_NO_DATA 232L
#endif
/* The entry points' calling convention: the system's own on Windows (it differs at 32 bits). */
#if defined(NV_WIN32_HEADERS)
#define NV_IPHLP_CALL WINAPI
#else
#define NV_IPHLP_CALL
#endif

typedef struct NvIpAddressString {
    char String[16];
} IP_ADDRESS_STRING, IP_MASK_STRING;

typedef struct NvIpAddrString {
    struct NvIpAddrString* Next;
    IP_ADDRESS_STRING IpAddress;
    IP_MASK_STRING IpMask;
    DWORD Context;
} IP_ADDR_STRING, *PIP_ADDR_STRING;

/* One adapter of the list GetAdaptersInfo writes into the caller's buffer; Next links the
 * records, the last one's Next is null. */
typedef struct NvIpAdapterInfo {
    struct NvIpAdapterInfo* Next;
    DWORD ComboIndex;
    char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
    char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
    UINT AddressLength;
    BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
    DWORD Index;
    UINT Type;
    UINT DhcpEnabled;
    PIP_ADDR_STRING CurrentIpAddress;
    IP_ADDR_STRING IpAddressList;
    IP_ADDR_STRING GatewayList;
    IP_ADDR_STRING DhcpServer;
    BOOL HaveWins;
    IP_ADDR_STRING PrimaryWinsServer;
    IP_ADDR_STRING SecondaryWinsServer;
    time_t LeaseObtained;
    time_t LeaseExpires;
} IP_ADAPTER_INFO, *PIP_ADAPTER_INFO;

/* ERROR_SUCCESS, or ERROR_BUFFER_OVERFLOW (111) with *pOutBufLen set to the size needed. */
typedef DWORD (NV_IPHLP_CALL *PFN_GetAdaptersInfo)(PIP_ADAPTER_INFO pAdapterInfo, DWORD* pOutBufLen);

/* The unit's Bluetooth address, the low 48 bits of a 64-bit number. */
typedef ULONGLONG BT_ADDR;
/* 0 on success. */
typedef int (NV_IPHLP_CALL *PFN_BthReadLocalAddr)(BT_ADDR* pba);

#ifdef __cplusplus
}
#endif

#endif
