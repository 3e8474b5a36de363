// The "MFGTest" page: each item calls its getter at once and shows the output decoded.
#include <QLabel>
#include <QTableWidget>
#include <fstream>

#include "gui_fixture.h"

namespace guitest {
namespace {

// Drives the page at tab index 8 and compares its result table and name field with exact expected
// text. Whatever a test changes about the unit, the library or the injected faults is set before
// Start(), because the page already loads and shows its first item while opening. After that
// Choose() switches items, and Result() and FuncName() read back what the page shows. Decoding is
// checked against a patched profile, call order and buffer sizes against the recorder's log.
constexpr int kPage = 8;

class MfgPage : public GuiTest {
protected:
    using Rows = std::vector<std::pair<std::string, std::string>>;

    // Copies the table row by row into label and value pairs, so one comparison covers row count,
    // order and text. Both cells of a row must hold an item, since QTableWidget::item() gives null
    // for an unset cell.
    Rows Result() {
        Rows out;
        auto* t = Control<QTableWidget>(kPage, IDC_MFG_RESULT);
        for (int r = 0; r < t->rowCount(); ++r)
            out.emplace_back(t->item(r, 0)->text().toStdString(), t->item(r, 1)->text().toStdString());
        return out;
    }
    std::string FuncName() { return Control<QLabel>(kPage, IDC_MFG_FUNC_NAME)->text().toStdString(); }

    // A unit from the default profile with these changes.
    void Profile(const std::string& patch) {
        std::string file = profileDir_.path() + "/profile.json";
        // The temporary stream closes at the end of this statement, so the whole text is on disk
        // before Reinit() gets the path. The patch is one or more JSON members without outer
        // braces; an empty one would leave a trailing comma.
        std::ofstream(file) << R"({"base": "default", )" << patch << "}";
        Reinit(file);
    }

private:
    // A member rather than a local of Profile(), so the folder object lives as long as the test
    // that uses the file.
    nvtest::TempDir profileDir_;
};

TEST_F(MfgPage, OpensOnTheDeviceId) {
    // The first three groups are little-endian numbers and the rest plain bytes: 34 12 00 00 shows
    // as 1234, 02 01 as 0102, 04 03 as 0304, then a0a1 and a2 to a7 in stored order.
    Profile(R"("deviceIdHex": "3412000002010403a0a1a2a3a4a5a6a7")");
    Start();
    // No Choose() has run yet: the page itself must select the first item and fill the table.
    EXPECT_EQ(Combo(kPage, IDC_MFG_ITEMS)->currentText(), "Device ID");
    EXPECT_EQ(FuncName(), "GetDeviceId");
    // A first group below 0x10000 keeps four digits.
    EXPECT_EQ(Result(), (Rows{{"Param Data", "Device ID"}, {"Data", "1234-0102-0304-a0a1-a2a3a4a5a6a7"}}));
    EXPECT_EQ(Combo(kPage, IDC_MFG_ITEMS)->count(), 29);
    auto* t = Control<QTableWidget>(kPage, IDC_MFG_RESULT);
    EXPECT_EQ(t->horizontalHeaderItem(0)->text(), "Item");
    EXPECT_EQ(t->columnWidth(0), 70);
    EXPECT_EQ(t->horizontalHeaderItem(1)->text(), "Value");
    EXPECT_EQ(t->columnWidth(1), 300);
}

// Each item against the unit: its rows exactly, decoded from what the unit holds.
struct ItemCase {
    int index;
    const char* func;
    std::vector<std::pair<std::string, std::string>> rows;
};

TEST_F(MfgPage, EachItemDecodesItsOutput) {
    // Values picked so that the decoding shows: the Bluetooth address comes out last byte first
    // and padded to eight bytes, country code 171 as hex ab, and 4294967294 as the signed number
    // -2. The revision is the third cpld number. Items the patch leaves out take their values from
    // the default profile.
    Profile(R"("uuid": "6f1c2a9e-4b3d-4e8a-9c11-2d7e5a0b3c4f",
               "bluetooth": {"valid": 1, "address": "00:12:34:56:78:9a", "countryCode": 171},
               "cpld": [0, 0, 7], "radioTypes": {"1": 3, "2": 0, "4": 7}, "hardwareState": 4294967294)");
    Start();
    const ItemCase cases[] = {
        {1, "GetUUID", {{"Param Data", "UUID"}, {"Data1", "6f1c2a9e-4b3d-4e8a-9c11-2d7e5a0b3c4f"}}},
        {2, "GetKeyboardType", {{"Param Data", "DWORD"}, {"Key Type", "2"}}},
        {5, "GetBTData",
         {{"Param Data", "CSR_NVRam"}, {"Valid", "1"}, {"btaddress", "9a 78 56 34 12 0 0 0"}, {"btcontrycode", "ab"}}},
        {8, "GetBootLoaderVerSuffix", {{"Param Data", "WCHAR[16]"}, {"Suffix", "R"}}},
        {10, "GetBootLoaderVerTime", {{"Param Data", "WCHAR[16]"}, {"BuildTime", "05:54:48"}}},
        {11, "GetCPLDVer", {{"Param Data", "HW_DEVICE_VERSION"}, {"Revision", "7"}}},
        {12, "GetMFGDate", {{"Param Data", "WCHAR[9]"}, {"MFG Data", "20091103"}}},
        {13, "GetMFGModelNum", {{"Param Data", "DWORD"}, {"Model Number", "7200"}}},
        {15, "GetMFGPartNum", {{"Param Data", "WCHAR[25]"}, {"Part No.", "NV7200-1B2W-00"}}},
        {27, "QueryRadioType", {{"Param Data", "DWORD"}, {"Version", "BT: 3, WIFI: 0, GSM:7"}}},
        {28, "GetHardwareState", {{"Param Data", "DWORD"}, {"HW State", "-2"}}},
    };
    for (const ItemCase& c : cases) {
        Choose(kPage, IDC_MFG_ITEMS, c.index);
        EXPECT_EQ(FuncName(), c.func) << c.index;
        EXPECT_EQ(Result(), c.rows) << c.func;
    }
}

// Which export each item calls, with which buffer size, through the recording stand-in.
TEST_F(MfgPage, EachItemCallsItsExportOnce) {
    UseRecorder();
    Start();
    // Indexed by list position. Sizes are in bytes at two per character, so a WCHAR[16] text
    // passes 32 and a WCHAR[9] one 18. Item 27 alone makes several calls, one per radio, and their
    // order counts.
    const std::vector<std::string> expected[29] = {
        {"GetDeviceId(out)"}, {"GetUUID(out)"}, {"GetKeyboardType(out)"}, {"GetHardwareRevision(out)"},
        {"GetScannerType(out)"}, {"GetBTData(out)"}, {"GetBootLoaderVerMajor(out)"},
        {"GetBootLoaderVerMinor(out)"}, {"GetBootLoaderVerSuffix(out, 32)"}, {"GetBootLoaderVerDate(out, 32)"},
        {"GetBootLoaderVerTime(out, 34)"}, {"GetCPLDVer(out)"}, {"GetMFGDate(out, 18)"}, {"GetMFGModelNum(out)"},
        {"GetMFGSerialNum(out, 34)"}, {"GetMFGPartNum(out, 50)"}, {"GetConfigNum(out, 42)"},
        {"GetKernelVerMajor(out)"}, {"GetKernelVerMinor(out)"}, {"GetKernelVerSuffix(out, 32)"},
        {"GetKernelVerDate(out, 32)"}, {"GetKernelVerTime(out, 34)"}, {"GetSbootVerMajor(out)"},
        {"GetSbootVerMinor(out)"}, {"GetSbootVerSuffix(out, 32)"}, {"GetSbootVerDate(out, 32)"},
        {"GetSbootVerTime(out, 34)"},
        {"QueryRadioType(1, out)", "QueryRadioType(2, out)", "QueryRadioType(4, out)"}, {"GetHardwareState(out)"},
    };
    for (int i = 0; i < 29; ++i) {
        // Drops the calls made by opening the page or by the item before. Item 0 is already
        // selected on the first pass, and choosing it again must still call its export.
        ClearRecorded();
        Choose(kPage, IDC_MFG_ITEMS, i);
        EXPECT_EQ(Recorded(), expected[i]) << "item " << i;
        // One row for the parameter type and one for the value; item 5 has three values, hence
        // four rows.
        EXPECT_EQ(Result().size(), i == 5 ? 4u : 2u) << "item " << i;
        // The name is the recorded call up to its bracket: "GetUUID(out)" gives "GetUUID". For
        // item 27 the first of its three calls serves.
        EXPECT_EQ(FuncName(), expected[i][0].substr(0, expected[i][0].find('('))) << "item " << i;
    }
}

// Goes from four rows to two and back to four; a table that was not emptied in between would end
// with more than the first visit left.
TEST_F(MfgPage, RowsNeverAccumulate) {
    Start();
    Choose(kPage, IDC_MFG_ITEMS, 5);
    auto bt = Result();
    Choose(kPage, IDC_MFG_ITEMS, 2);
    // Set after the two earlier selections, so that the counts below cover the last one alone.
    Mark();
    Choose(kPage, IDC_MFG_ITEMS, 5);
    EXPECT_EQ(Result(), bt);
    // A fresh load for the selection, released after it.
    EXPECT_EQ(Calls({"LoadLibraryW"}).size(), 1u);
    EXPECT_EQ(Calls({"FreeLibrary"}).size(), 1u);
}

// No value cell shows memory that no call wrote: a failed call and a missing export or
// library each say so, under the same rows and name field.
struct Unwritten {
    // Becomes the end of the test's name, where GoogleTest accepts only letters and digits.
    const char* name;
    const char* answer;  // the stand-in's answer; null: the library is missing
    const char* mark;
};

class MfgUnwritten : public MfgPage, public testing::WithParamInterface<Unwritten> {};

TEST_P(MfgUnwritten, ValueCellsSaySoWithTheSameRows) {
    const Unwritten& u = GetParam();
    if (u.answer)
        UseRecorder(u.answer);
    else
        nv::fault_add("module", "norvane.dll", -1, 0);
    Start();
    // One item for each shape of output: raw bytes, a record, a text, and a value put together
    // from three calls.
    for (int index : {0, 5, 12, 27}) {
        Choose(kPage, IDC_MFG_ITEMS, index);
        auto rows = Result();
        ASSERT_EQ(rows.size(), index == 5 ? 4u : 2u);
        EXPECT_FALSE(rows[0].second.empty());
        // Starts at row 1 because row 0 names the parameter type, which does not depend on the
        // call. For item 27 the mark must replace the whole "BT: ..." text.
        for (size_t r = 1; r < rows.size(); ++r) EXPECT_EQ(rows[r].second, u.mark) << index << " " << rows[r].first;
        EXPECT_FALSE(FuncName().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MfgUnwritten,
    testing::Values(Unwritten{"EveryCallFails", "fail", "(call failed)"},
                    Unwritten{"LibraryMissing", nullptr, "(not available)"}),
    [](const testing::TestParamInfo<Unwritten>& info) { return std::string(info.param.name); });

TEST_F(MfgPage, AMissingExportIsNotCalledAndItsNameStillShows) {
    // Only this export is hidden and the library still loads, which sets this apart from the
    // LibraryMissing case although the mark is the same.
    nv::fault_add("export", "norvane.dll!GetUUID", -1, 0);
    Start();
    Choose(kPage, IDC_MFG_ITEMS, 1);
    EXPECT_EQ(FuncName(), "GetUUID");
    EXPECT_EQ(Result(), (Rows{{"Param Data", "UUID"}, {"Data1", "(not available)"}}));
}

// A text that fills its whole buffer without a terminator shows the buffer's characters alone.
TEST_F(MfgPage, AFullTextBufferShowsOnlyItsCharacters) {
    UseRecorder("full");
    Start();
    // Item index and buffer length in characters, half the byte size the export receives: item 12
    // passes 18 bytes and so shows 9 letters.
    const std::pair<int, int> items[] = {{12, 9}, {10, 17}, {15, 25}, {16, 21}};
    for (auto [index, units] : items) {
        Choose(kPage, IDC_MFG_ITEMS, index);
        std::string expected;
        // Repeats the recorder's fill, so 9 characters give "abcdefghi". One letter more or less
        // means the page misjudged the buffer's end.
        for (int i = 0; i < units; ++i) expected += static_cast<char>('a' + i % 26);
        EXPECT_EQ(Result().at(1).second, expected) << index;
    }
}

}  // namespace
}  // namespace guitest
