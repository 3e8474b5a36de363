// The "SystemInfoEx" page: the unit's extended record as a list, edited through "Input
// Dialog" and stored on OK.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <array>
#include <cstring>

#include "Src/SystemInfoEx.h"
#include "gui_fixture.h"
#include "norvane.h"
#include "norvane/system_info_ex.h"

namespace guitest {
namespace {

using Record = std::array<uint8_t, norvane::system_info_ex::kSize>;
// The page's place in the tab order. The cast in List() and the tab selection in DoubleClick()
// both rely on it.
constexpr int kPage = 6;

// Fixture for the extended record. Unit() and SetUnit() go to the library directly, past the page,
// so a test can prepare the record before Start(), change it behind the page's back, and see what
// a store really wrote. Edit() and PageOk() take the user's side: the first changes only the list,
// the second makes the page store it.
class SystemInfoExPage : public GuiTest {
protected:
    CListCtrl& List() { return static_cast<CSystemInfoEx*>(Page(kPage))->List(); }

    // The unit's record, read and written through the library.
    static Record Unit() {
        Record r;
        // Filled with a value other than zero first, so a byte that the library left unwritten
        // would not pass for an empty one.
        r.fill(0xEE);
        HMODULE m = LoadLibraryW(u"norvane.dll");
        EXPECT_TRUE(nvtest::Export<decltype(GetSystemInfoEx)>(m, "GetSystemInfoEx")(reinterpret_cast<SYSTEM_INFO_EX*>(r.data())));
        FreeLibrary(m);
        return r;
    }
    static void SetUnit(const Record& r) {
        HMODULE m = LoadLibraryW(u"norvane.dll");
        EXPECT_TRUE(nvtest::Export<decltype(SetSystemInfoEx)>(m, "SetSystemInfoEx")(reinterpret_cast<const SYSTEM_INFO_EX*>(r.data())));
        FreeLibrary(m);
    }
    // Offsets are in bytes, and the value is copied in the machine's own byte order.
    static void Put32(Record& r, size_t at, uint32_t v) { std::memcpy(r.data() + at, &v, 4); }
    // A text field filled with exactly these bytes (up to 20), the rest zero.
    static void PutField(Record& r, int field, const std::string& text) {
        // Cleared first, so nothing of a longer old text remains behind a shorter new one. A text
        // that fills the field leaves no terminator.
        std::memset(r.data() + norvane::system_info_ex::text_at(field), 0, norvane::system_info_ex::kTextSize);
        std::memcpy(r.data() + norvane::system_info_ex::text_at(field), text.data(),
                    std::min<size_t>(text.size(), norvane::system_info_ex::kTextSize));
    }

    std::vector<std::pair<std::string, std::string>> Rows() {
        std::vector<std::pair<std::string, std::string>> out;
        for (int i = 0; i < List().GetItemCount(); ++i)
            out.emplace_back(List().GetItemText(i, 0).toStdString(), List().GetItemText(i, 1).toStdString());
        return out;
    }

    int RowOf(const char* label) {
        for (int i = 0; i < List().GetItemCount(); ++i)
            if (List().GetItemText(i, 0) == QLatin1String(label)) return i;
        // Records the failure and still returns a usable index, so the caller can go on to its
        // end.
        ADD_FAILURE() << "no row " << label;
        return 0;
    }

    // The user double-clicks a row's label; act handles the modal dialog this opens, if any.
    void DoubleClick(int row, std::function<void(QWidget*)> act) {
        if (Tabs()->currentIndex() != kPage) SelectTab(kPage);
        // Must be set before the double-click: the dialog runs its own loop inside that click, and
        // nothing after it would run until the dialog closes.
        OnNextModal(std::move(act));
        QTableWidget* t = List().Table();
        // An item scrolled out of view has its rectangle outside the viewport, where the click
        // would miss it.
        t->scrollToItem(t->item(row, 0));
        QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(t->item(row, 0)).center());
        QApplication::processEvents();
    }

    // Double-clicks a row and, in "Input Dialog", types value and confirms (or closes it).
    void Edit(const char* label, const QString& value, bool confirm) {
        DoubleClick(RowOf(label), [value, confirm](QWidget* d) {
            d->findChild<QLineEdit*>()->setText(value);
            QTest::mouseClick(d->findChild<QToolButton*>(confirm ? "captionOk" : "captionClose"), Qt::LeftButton);
        });
        // Fails when the row opened no dialog, so an edit that never took place is not taken for
        // one that had no effect.
        EXPECT_TRUE(ModalRan());
    }

    // Sent to the page itself and not to the dialog, so the store runs without ending the
    // program's window.
    void PageOk() { Page(kPage)->SendMessage(WM_COMMAND, IDOK, 0); }
};

TEST_F(SystemInfoExPage, ShowsEveryRowInItsFormat) {
    Record r = Unit();
    // Three 32-bit numbers at offsets 0, 4 and 8. The year 987 has three digits to show the
    // padding: the row must read "03/07/0987".
    Put32(r, 0, 987), Put32(r, 4, 3), Put32(r, 8, 7);       // year, month, day
    Put32(r, 24, 2009), Put32(r, 28, 12), Put32(r, 32, 31);
    r[48] = 1, r[49] = 2, r[50] = 3;
    // With all 20 bytes used, the page must stop at the field's end instead of looking for a
    // terminator.
    PutField(r, 8, "ABCDEFGHIJKLMNOPQRST");  // Serial Number: 20 bytes, no terminator
    SetUnit(r);
    Start();

    auto rows = Rows();
    std::vector<std::pair<std::string, std::string>> expected = {
        {"OS build time", "03/07/0987"},
        {"BOOT build time", "12/31/2009"},
        {"H/W revision", "01.02.03"},
        {"Major version", "5.00"},
        {"Kernel version", "5.00.1400"},
        {"Eboot version", "1.02R"},
        {"Sboot version", "1.00B"},
        {"Distributioni", "NV7200-WCE5"},
        {"QFE", "QFE-2009-10"},
        {"Magic number", "0x4E56"},
        {"Model Number", "NV7200"},
        {"Serial Number", "ABCDEFGHIJKLMNOPQRST"},
        {"Part Number", "NV7200-1B2W-00"},
        {"Manufacture", "NORVANE"},
        {"Keyboard type", "NUMERIC-28"},
        {"Touch type", "RESISTIVE"},
        {"Display type", "QVGA-3.5"},
        {"Bluetooth type", "BT-CSR"},
        {"WLAN type", "WLAN-USI"},
        {"WWAN type", "NONE"},
    };
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(List().GetExtendedStyle(), DWORD{LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT});
    EXPECT_EQ(List().GetColumnWidth(0), 100);
    EXPECT_EQ(List().Table()->horizontalHeaderItem(0)->text(), "Item");
    EXPECT_EQ(List().Table()->horizontalHeaderItem(1)->text(), "Values");
}

TEST_F(SystemInfoExPage, OnlyTheManufacturingFieldsOpenTheInputDialog) {
    Start();
    // Samples both sorts of locked row: values formatted from numbers, and texts that are shown
    // but not editable.
    for (const char* label : {"OS build time", "H/W revision", "Magic number", "Major version"}) {
        // The handler is only a way out: should a dialog open by mistake, Escape closes it and the
        // test fails instead of hanging.
        DoubleClick(RowOf(label), [](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); });
        EXPECT_FALSE(ModalRan()) << label;
    }

    QString prompt, value, title;
    DoubleClick(RowOf("Serial Number"), [&](QWidget* d) {
        title = d->windowTitle();
        // The prompt is picked by its control id, as the search returns every label in the dialog.
        for (auto* l : d->findChildren<QLabel*>())
            if (ui::ControlId(l) == IDC_INPUT_PROMPT) prompt = l->text();
        value = d->findChild<QLineEdit*>()->text();
        QTest::keyClick(d, Qt::Key_Escape);
    });
    EXPECT_TRUE(ModalRan());
    EXPECT_EQ(title, "Input Dialog");
    EXPECT_EQ(prompt, "Serial Number");
    EXPECT_EQ(value, "NV72A0911030017");
}

TEST_F(SystemInfoExPage, AnEditChangesTheUnitOnlyOnOkAndKeepsNineteenCharacters) {
    Start();
    // Read after Start() and before the edit, as the reference for both the untouched and the
    // stored record.
    Record before = Unit();
    Edit("Serial Number", "0123456789ABCDEFGHIJKLMNO", true);  // 25 characters
    EXPECT_EQ(List().GetItemText(RowOf("Serial Number"), 1), "0123456789ABCDEFGHIJKLMNO");
    EXPECT_EQ(Unit(), before) << "the input dialog alone wrote to the unit";

    PageOk();
    Record expected = before;
    PutField(expected, 8, std::string("0123456789ABCDEFGHI") + '\0');
    EXPECT_EQ(Unit(), expected);
    // The list keeps the whole text.
    EXPECT_EQ(List().GetItemText(RowOf("Serial Number"), 1), "0123456789ABCDEFGHIJKLMNO");
}

TEST_F(SystemInfoExPage, ClosingTheInputDialogLeavesTheRow) {
    Start();
    for (bool escape : {false, true}) {
        DoubleClick(RowOf("Part Number"), [escape](QWidget* d) {
            // Text is typed before the dialog is left, so the unchanged row shows that the input
            // was discarded and not merely missing.
            d->findChild<QLineEdit*>()->setText("CHANGED");
            if (escape) {
                QTest::keyClick(d, Qt::Key_Escape);
            } else {
                QTest::mouseClick(d->findChild<QToolButton*>("captionClose"), Qt::LeftButton);
            }
        });
        EXPECT_TRUE(ModalRan());
        EXPECT_EQ(List().GetItemText(RowOf("Part Number"), 1), "NV7200-1B2W-00");
    }
    // The Enter key confirms.
    DoubleClick(RowOf("Part Number"), [](QWidget* d) {
        d->findChild<QLineEdit*>()->setText("PN-2");
        QTest::keyClick(d->findChild<QLineEdit*>(), Qt::Key_Return);
    });
    EXPECT_EQ(List().GetItemText(RowOf("Part Number"), 1), "PN-2");
}

// A store without edits reads the unit's record afresh and writes back the editable texts as
// loaded: a full 20-byte editable field comes back as 19 characters and a terminator, while a
// full field that is not editable, and every byte past the texts, stay as the store read them.
TEST_F(SystemInfoExPage, StoreWithoutEditsWritesBackTheLoadedTexts) {
    Record r = Unit();
    PutField(r, 10, "MANUFACTURER-NAME-20");  // Manufacture, editable
    PutField(r, 6, "MAGIC-NUMBER-FULL-20");   // Magic number, not editable
    SetUnit(r);
    Start();

    // Changed on the unit after the page loaded: the store keeps what it reads now.
    r[norvane::system_info_ex::kDriverDataAt] ^= 0xFF;
    r[879] ^= 0xFF;
    // Field 0 is the major version, which cannot be edited: the new "6.00" must survive the store
    // although the list was loaded earlier.
    PutField(r, 0, "6.00");
    SetUnit(r);

    PageOk();
    Record expected = r;
    // The only difference allowed: the last character, '0', gives way to the terminator.
    PutField(expected, 10, std::string("MANUFACTURER-NAME-2") + '\0');
    EXPECT_EQ(Unit(), expected);
}

struct OkCase {
    const char* name;
    int tab;
    // The library calls expected from OK, in order; empty for tabs that must not touch the record.
    std::vector<std::string> calls;
};

class SystemInfoExOk : public GuiTest, public testing::WithParamInterface<OkCase> {};

TEST_P(SystemInfoExOk, OnlyTheSystemInfoExTabStores) {
    UseRecorder();
    Start();
    SelectTab(GetParam().tab);
    // Forgets the calls made during the start, which include this page's own first read.
    ClearRecorded();
    // Goes to the dialog, not to the page, so this covers the way an OK is passed on to the
    // current tab.
    Dlg().SendMessage(WM_COMMAND, IDOK, 0);
    std::vector<std::string> calls;
    for (auto& l : Recorded())
        if (l.find("SystemInfoEx") != std::string::npos) calls.push_back(l);
    EXPECT_EQ(calls, GetParam().calls);
}

// On its own tab the store is a read followed by a write.
INSTANTIATE_TEST_SUITE_P(
    Cases, SystemInfoExOk,
    testing::Values(OkCase{"OnItsTab", kPage, {"GetSystemInfoEx(out)", "SetSystemInfoEx(record)"}},
                    OkCase{"OnTheBacklightTab", 0, {}}, OkCase{"OnTheButtonTab", 7, {}}),
    [](const testing::TestParamInfo<OkCase>& info) { return std::string(info.param.name); });

TEST_F(SystemInfoExPage, AFailedReadShowsNoRowsAndStoresNothing) {
    UseRecorder("fail");
    Start();
    EXPECT_EQ(List().GetItemCount(), 0);
    // The columns are set up whether or not the read succeeds.
    EXPECT_EQ(List().Table()->columnCount(), 2);
    ClearRecorded();
    PageOk();
    // The store ends at its failed read. No SetSystemInfoEx may follow, or the unit would be given
    // a record that was never read.
    EXPECT_EQ(Recorded(), std::vector<std::string>{"GetSystemInfoEx(out)"});
}

}  // namespace
}  // namespace guitest
