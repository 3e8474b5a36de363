/*
 * Turns a tree of version nodes into one byte block and finds nodes in such a block again. On the
 * write side, write builds a Node tree from a VersionInfo and encode flattens it recursively,
 * children before the lengths of their parent. On the read side, read_node does the bounds
 * checking; read_root, children, find and fixed_info build on it and pass its nullopt on. The
 * views hold offsets, not copies of values, so the block must outlive their use and be passed
 * again with the same size. No state is kept between calls.
 */
#include "verblock.h"

#include <stdexcept>

namespace nv::verblock {

namespace {

// Rounds up to a multiple of four: 5 gives 8, while 8 stays 8.
constexpr size_t align4(size_t n) { return (n + 3) & ~size_t{3}; }

// Overwrites two bytes that must already exist; it never grows the vector.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void append32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The terminator is added even for empty text, which therefore takes two bytes.
void append_text(std::vector<uint8_t>& b, std::u16string_view s) {
    for (char16_t c : s) {
        b.push_back(static_cast<uint8_t>(c));
        b.push_back(static_cast<uint8_t>(c >> 8));
    }
    b.push_back(0);
    b.push_back(0);
}

void pad4(std::vector<uint8_t>& b) { b.resize(align4(b.size()), 0); }

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t get32(const uint8_t* p) {
    // Each byte is widened before its shift, since shifting a promoted int by 24 could reach the
    // sign bit.
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Only A to Z change, so other letters must match exactly.
char16_t fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool same_key(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

}  // namespace

// The list order is the byte layout; fixed_info reads the fields back in the same order, so change
// both together.
std::vector<uint8_t> FixedInfo::bytes() const {
    std::vector<uint8_t> b;
    b.reserve(kBytes);
    for (uint32_t v : {signature, structVersion, fileVersionMS, fileVersionLS, productVersionMS,
                       productVersionLS, flagsMask, flags, os, type, subtype, dateMS, dateLS})
        append32(b, v);
    return b;
}

Node Node::binary(std::u16string key, std::vector<uint8_t> value, std::vector<Node> children) {
    return {std::move(key), kBinary, std::move(value), std::move(children)};
}

Node Node::text(std::u16string key, std::u16string_view value) {
    Node n{std::move(key), kText, {}, {}};
    append_text(n.value, value);
    return n;
}

Node Node::group(std::u16string key, std::vector<Node> children) {
    return {std::move(key), kText, {}, std::move(children)};
}

std::vector<uint8_t> encode(const Node& node) {
    // The length of text is stored in 16-bit units, so an odd byte would be lost when halved
    // below.
    if (node.type == kText && node.value.size() % 2 != 0)
        throw std::length_error("version block: text value of odd size");
    // Reserves the header as zeros, because its lengths are known only once the children are
    // appended.
    std::vector<uint8_t> b(kHeaderBytes, 0);
    append_text(b, node.key);
    pad4(b);
    b.insert(b.end(), node.value.begin(), node.value.end());
    for (size_t i = 0; i < node.children.size(); ++i) {
        // Padding goes before each child, not after the last, so trailing padding stays out of
        // this node's length. A child is encoded from its own offset 0, and starting it on a
        // multiple of four keeps its inner boundaries right in the whole block.
        pad4(b);
        auto child = encode(node.children[i]);
        b.insert(b.end(), child.begin(), child.end());
    }
    // The text "1.0" takes 8 bytes with its terminator and is stored as 4.
    size_t valueLength = node.type == kText ? node.value.size() / 2 : node.value.size();
    if (b.size() > 0xFFFF || valueLength > 0xFFFF)
        throw std::length_error("version block: node larger than 64 KiB");
    put16(b, 0, static_cast<uint16_t>(b.size()));
    put16(b, 2, static_cast<uint16_t>(valueLength));
    put16(b, 4, node.type);
    return b;
}

std::vector<uint8_t> write(const VersionInfo& info) {
    // Without a fixed part the root has an empty value, and fixed_info then returns nullopt for
    // the block.
    Node root = Node::binary(std::u16string(kRootKey), info.fixed ? info.fixed->bytes() : std::vector<uint8_t>{});
    if (!info.stringTables.empty()) {
        Node stringFileInfo = Node::group(u"StringFileInfo", {});
        for (auto& table : info.stringTables) {
            Node t = Node::group(table.name, {});
            for (auto& [key, value] : table.strings) t.children.push_back(Node::text(key, value));
            stringFileInfo.children.push_back(std::move(t));
        }
        root.children.push_back(std::move(stringFileInfo));
    }
    if (!info.translations.empty()) {
        std::vector<uint8_t> pairs;
        // Each pair takes four bytes, low byte first: 0x0409 with 0x04B0 becomes 09 04 B0 04.
        for (auto [language, codePage] : info.translations) {
            pairs.push_back(static_cast<uint8_t>(language));
            pairs.push_back(static_cast<uint8_t>(language >> 8));
            pairs.push_back(static_cast<uint8_t>(codePage));
            pairs.push_back(static_cast<uint8_t>(codePage >> 8));
        }
        root.children.push_back(
            Node::group(u"VarFileInfo", {Node::binary(u"Translation", std::move(pairs))}));
    }
    return encode(root);
}

std::optional<NodeView> read_node(const uint8_t* block, size_t size, size_t offset, size_t limit) {
    // The order matters: offset is known to be below limit before the subtraction, which would
    // otherwise wrap around.
    if (!block || limit > size || offset % 4 != 0 || offset >= limit ||
        limit - offset < kHeaderBytes)
        return std::nullopt;
    NodeView n;
    n.offset = offset;
    n.length = get16(block + offset);
    n.valueLength = get16(block + offset + 2);
    n.type = get16(block + offset + 4);
    if (n.length < kHeaderBytes || n.length > limit - offset) return std::nullopt;
    if (n.type != kBinary && n.type != kText) return std::nullopt;
    n.end = offset + n.length;
    // The key: UTF-16 units up to a terminator that lies inside the node.
    size_t pos = offset + kHeaderBytes;
    bool terminated = false;
    // Both bytes of a unit must lie inside the node, so a key without a terminator stops here and
    // is rejected below.
    while (pos + 2 <= n.end) {
        char16_t c = get16(block + pos);
        pos += 2;
        if (c == 0) {
            terminated = true;
            break;
        }
        n.key.push_back(c);
    }
    if (!terminated) return std::nullopt;
    n.valueBytes = n.type == kText ? size_t{n.valueLength} * 2 : n.valueLength;
    n.valueOffset = align4(pos);
    if (n.valueBytes == 0) {
        // A node without a value may end right after its key, with no padding; the offset is then
        // pulled back to the end.
        if (n.valueOffset > n.end) n.valueOffset = n.end;
    } else {
        // The room left is found by subtraction, after the first test has ruled out a wrap.
        if (n.valueOffset > n.end || n.valueBytes > n.end - n.valueOffset) return std::nullopt;
        // Text must end within its value, so a reader of the text never leaves the node.
        if (n.type == kText && get16(block + n.valueOffset + n.valueBytes - 2) != 0)
            return std::nullopt;
    }
    n.childrenOffset = align4(n.valueOffset + n.valueBytes);
    // A value ending at 18 would put children at 20; if the node also ends at 18, the clamp makes
    // children return an empty list.
    if (n.childrenOffset > n.end) n.childrenOffset = n.end;
    return n;
}

std::optional<NodeView> read_root(const uint8_t* block, size_t size) {
    auto root = read_node(block, size, 0, size);
    // The root key is compared exactly, unlike the path keys in find.
    if (!root || root->key != kRootKey) return std::nullopt;
    return root;
}

std::optional<std::vector<NodeView>> children(const uint8_t* block, size_t size,
                                              const NodeView& parent) {
    std::vector<NodeView> out;
    size_t pos = parent.childrenOffset;
    // Aligning after the last child can carry pos past the parent's end, so the test is for less
    // than, not for inequality.
    while (pos < parent.end) {
        auto child = read_node(block, size, pos, parent.end);
        if (!child) return std::nullopt;
        pos = align4(child->end);  // every node is at least a header long: the walk advances
        out.push_back(std::move(*child));
    }
    return out;
}

// An empty path yields the root itself. Among siblings whose keys match, the first wins.
std::optional<NodeView> find(const uint8_t* block, size_t size,
                             const std::vector<std::u16string>& path) {
    auto node = read_root(block, size);
    for (auto& key : path) {
        if (!node) return std::nullopt;
        auto kids = children(block, size, *node);
        if (!kids) return std::nullopt;
        // Cleared before the search so that a key without a match leaves nullopt, not the parent.
        node.reset();
        for (auto& k : *kids)
            if (same_key(k.key, key)) {
                node = k;
                break;
            }
    }
    return node;
}

std::optional<FixedInfo> fixed_info(const uint8_t* block, size_t size) {
    auto root = read_root(block, size);
    // The exact size check keeps the 13 reads below inside the value; the last covers bytes 48 to
    // 51.
    if (!root || root->type != kBinary || root->valueBytes != FixedInfo::kBytes) return std::nullopt;
    const uint8_t* v = block + root->valueOffset;
    FixedInfo f;
    uint32_t* fields[] = {&f.signature, &f.structVersion, &f.fileVersionMS, &f.fileVersionLS,
                          &f.productVersionMS, &f.productVersionLS, &f.flagsMask, &f.flags,
                          &f.os, &f.type, &f.subtype, &f.dateMS, &f.dateLS};
    for (size_t i = 0; i < 13; ++i) *fields[i] = get32(v + 4 * i);
    if (f.signature != FixedInfo::kSignature) return std::nullopt;
    return f;
}

}  // namespace nv::verblock
