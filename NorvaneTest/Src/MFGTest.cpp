#include "MFGTest.h"

#include <QStringList>
#include <cstring>
#include <iterator>

#include "LibraryCall.h"

namespace {

// How an item calls its export and decodes the output.
enum class Output {
    Guid,     // a 16-byte record in the GUID layout
    Dword,    // one 32-bit value
    BtData,   // CSR_NVRam
    Text,     // wide text in a buffer of the item's size, with that size in bytes
    Cpld,     // HW_DEVICE_VERSION
    Radios,   // QueryRadioType for selectors 1, 2 and 4
};

struct Item {
    const char* label;   // shown in the item list
    const WCHAR* name;   // the export it calls
    Output output;
    const char* type;    // shown against "Param Data"
    const char* row;     // the label of the (first) value row
    DWORD bytes = 0;     // size of a text item's buffer
};

const Item kItems[] = {
    {"Device ID", u"GetDeviceId", Output::Guid, "Device ID", "Data"},
    {"UUID", u"GetUUID", Output::Guid, "UUID", "Data1"},
    {"Keyboard Type", u"GetKeyboardType", Output::Dword, "DWORD", "Key Type"},
    {"Hardware Revision", u"GetHardwareRevision", Output::Dword, "DWORD", "HW revision"},
    {"Scanner Type", u"GetScannerType", Output::Dword, "DWORD", "Scanner Type"},
    {"BT Data", u"GetBTData", Output::BtData, "CSR_NVRam", "Valid"},
    {"Boot Major Verion", u"GetBootLoaderVerMajor", Output::Dword, "DWORD", "Version"},
    {"Boot Minor Version", u"GetBootLoaderVerMinor", Output::Dword, "DWORD", "Version"},
    {"Boot Suffix", u"GetBootLoaderVerSuffix", Output::Text, "WCHAR[16]", "Suffix", 32},
    {"Boot Build Date", u"GetBootLoaderVerDate", Output::Text, "WCHAR[16]", "BuildDate", 32},
    {"Boot Build Time", u"GetBootLoaderVerTime", Output::Text, "WCHAR[16]", "BuildTime", 34},
    {"CPLD Version", u"GetCPLDVer", Output::Cpld, "HW_DEVICE_VERSION", "Revision"},
    {"MFG Data", u"GetMFGDate", Output::Text, "WCHAR[9]", "MFG Data", 18},
    {"MFG Model Number", u"GetMFGModelNum", Output::Dword, "DWORD", "Model Number"},
    {"MFG Serial Number", u"GetMFGSerialNum", Output::Text, "WCHAR[17]", "Serial No.", 34},
    {"MFG Part Number", u"GetMFGPartNum", Output::Text, "WCHAR[25]", "Part No.", 50},
    {"Config Number", u"GetConfigNum", Output::Text, "WCHAR[21]", "Config No.", 42},
    {"Kernel Major Version", u"GetKernelVerMajor", Output::Dword, "DWORD", "Version"},
    {"Kernel Minor Version", u"GetKernelVerMinor", Output::Dword, "DWORD", "Version"},
    {"Kernel Suffix", u"GetKernelVerSuffix", Output::Text, "WCHAR[16]", "Suffix", 32},
    {"Kernel Build Date", u"GetKernelVerDate", Output::Text, "WCHAR[16]", "BuildDate", 32},
    {"Kernel Build Time", u"GetKernelVerTime", Output::Text, "WCHAR[16]", "BuildTime", 34},
    {"Sboot Major Version", u"GetSbootVerMajor", Output::Dword, "DWORD", "Version"},
    {"Sboot Minor Version", u"GetSbootVerMinor", Output::Dword, "DWORD", "Version"},
    {"Sboot Suffix", u"GetSbootVerSuffix", Output::Text, "WCHAR[16]", "Suffix", 32},
    {"Sboot Build Date", u"GetSbootVerDate", Output::Text, "WCHAR[16]", "BuildDate", 32},
    {"Sboot Build Time", u"GetSbootVerTime", Output::Text, "WCHAR[16]", "BuildTime", 34},
    {"Query Radio type", u"QueryRadioType", Output::Radios, "DWORD", "Version"},
    {"Hardware state", u"GetHardwareState", Output::Dword, "DWORD", "HW State"},
};
static_assert(std::size(kItems) == 29);

// A cell of the result list: 63 characters at most.
constexpr int kCellChars = 63;
// Rows of one item: "Param Data" and at most four more.
constexpr int kMaxRows = 5;
// The largest text buffer of any item, in units.
constexpr int kTextUnits = 25;

using OneValue = BOOL(DWORD*);
using OneRecord = BOOL(void*);
using TextGetter = BOOL(LPVOID, DWORD);
using RadioQuery = BOOL(DWORD, DWORD*);

QString Guid(const BYTE* r) {
    DWORD data1;
    WORD data2, data3;
    std::memcpy(&data1, r, 4);
    std::memcpy(&data2, r + 4, 2);
    std::memcpy(&data3, r + 6, 2);
    const BYTE* d = r + 8;
    return QString::asprintf("%04x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", data1, data2, data3, d[0], d[1],
                             d[2], d[3], d[4], d[5], d[6], d[7]);
}

// The text the export wrote, up to its terminator and never past its buffer.
QString BoundedText(const WCHAR* text, int units) {
    int n = 0;
    while (n < units && text[n]) ++n;
    return QString::fromUtf16(text, n);
}

}  // namespace

const char* const CMFGTest::kNotCalled = "(not available)";
const char* const CMFGTest::kCallFailed = "(call failed)";

CMFGTest::CMFGTest(CWnd* pParent) : CDialog(IDD, pParent) {}

const MessageMap* CMFGTest::GetMessageMap() const {
    static const MessageMap map(CDialog::GetThisMessageMap(), {
        OnCbnSelchange(IDC_MFG_ITEMS, &CMFGTest::OnCbnSelchangeItem),
    });
    return &map;
}

void CMFGTest::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_MFG_ITEMS, m_items);
    DDX_Control(pDX, IDC_MFG_RESULT, m_result);
}

BOOL CMFGTest::OnInitDialog() {
    CDialog::OnInitDialog();
    for (const Item& item : kItems) m_items.AddString(QString::fromLatin1(item.label));
    m_result.InsertColumn(0, QStringLiteral("Item"), LVCFMT_LEFT, 70);
    m_result.InsertColumn(1, QStringLiteral("Value"), LVCFMT_LEFT, 300);
    m_result.SetExtendedStyle(m_result.GetExtendedStyle() | LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_GRADIENT);

    m_items.SetCurSel(0);
    OnCbnSelchangeItem();
    return TRUE;
}

// Every selection starts from an empty list and a fresh load of the library. Each output is
// cleared before its call, and a value that no call wrote is shown as such, never as memory.
void CMFGTest::OnCbnSelchangeItem() {
    LibraryCall lib;

    int n = 0;
    QString first[kMaxRows];
    QString second[kMaxRows];
    int index = m_items.GetCurSel();
    m_result.DeleteAllItems();
    if (index < 0 || index >= static_cast<int>(std::size(kItems))) return;
    const Item& item = kItems[index];

    first[0] = QStringLiteral("Param Data");

    // The export under its own name; its type follows from the item's output.
    auto* proc = lib.Find<void()>(item.name);
    bool called = proc != nullptr;
    bool succeeded = true;

    DWORD value = 0;
    BYTE record[256];
    std::memset(record, 0, sizeof record);
    WCHAR text[kTextUnits];
    std::memset(text, 0, sizeof text);
    DWORD radios[3] = {0, 0, 0};

    if (called) {
        switch (item.output) {
            case Output::Dword:
                succeeded = reinterpret_cast<OneValue*>(proc)(&value) != 0;
                break;
            case Output::Guid:
            case Output::BtData:
            case Output::Cpld:
                succeeded = reinterpret_cast<OneRecord*>(proc)(record) != 0;
                break;
            case Output::Text:
                succeeded = reinterpret_cast<TextGetter*>(proc)(text, item.bytes) != 0;
                break;
            case Output::Radios: {
                const DWORD selectors[3] = {1, 2, 4};
                for (int i = 0; i < 3; ++i)
                    if (!reinterpret_cast<RadioQuery*>(proc)(selectors[i], &radios[i])) succeeded = false;
                break;
            }
        }
    }

    second[n++] = QString::fromLatin1(item.type);

    QStringList labels{QString::fromLatin1(item.row)};
    QStringList values;
    switch (item.output) {
        case Output::Guid:
            values << Guid(record);
            break;
        case Output::Dword:
            values << QString::asprintf("%d", static_cast<int>(value));
            break;
        case Output::BtData: {
            DWORD valid;
            std::memcpy(&valid, record, 4);
            const BYTE* a = record + 4;
            labels << QStringLiteral("btaddress") << QStringLiteral("btcontrycode");
            values << QString::asprintf("%x", valid)
                   << QString::asprintf("%x %x %x %x %x %x %x %x", a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7])
                   << QString::asprintf("%x", record[12]);
            break;
        }
        case Output::Text:
            values << BoundedText(text, static_cast<int>(item.bytes / sizeof(WCHAR)));
            break;
        case Output::Cpld:
            values << QString::asprintf("%d", record[2]);
            break;
        case Output::Radios:
            values << QString::asprintf("BT: %d, WIFI: %d, GSM:%d", static_cast<int>(radios[0]),
                                        static_cast<int>(radios[1]), static_cast<int>(radios[2]));
            break;
    }
    for (int i = 0; i < labels.size() && n < kMaxRows; ++i, ++n) {
        first[n] = labels[i];
        second[n] = !called ? QString::fromLatin1(kNotCalled) : !succeeded ? QString::fromLatin1(kCallFailed) : values[i];
    }

    SetDlgItemText(IDC_MFG_FUNC_NAME, QString::fromUtf16(item.name));

    for (int i = 0; i < n; ++i) {
        m_result.InsertItem(i, first[i].left(kCellChars));
        m_result.SetItemText(i, 1, second[i].left(kCellChars));
    }
}
