#include "spreadsheet/decoder/ods/content.h"

#include <cstring>
#include <deque>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/failure.h"

namespace kelvo::ods {

// ---- The document tree -------------------------------------------------------------------------

namespace {

bool isNamedCell(pugi::xml_node node) noexcept {
    return xml::isElementNamed(node, "table:table-cell") || xml::isElementNamed(node, "table:covered-table-cell");
}

// Appends what a text mark stands for and gives true, or gives false for any other element.
bool appendMark(pugi::xml_node element, std::string& out) {
    if (element.type() != pugi::node_element || !isMarkName(element.name())) return false;
    appendMarkText(element.name(), xml::attribute(element, "text:c"), out);
    return true;
}

// Appends the element's text: its text nodes and the text of its child elements in order, with the
// marks as what they stand for.
void readString(pugi::xml_node element, std::string& text) {
    // Pre-order walk through the parent links: no recursion, however deep the nesting.
    pugi::xml_node node = element.first_child();
    while (node) {
        pugi::xml_node down;
        switch (node.type()) {
            case pugi::node_pcdata:
                appendText(node.value(), text);
                break;
            case pugi::node_element:
                if (!appendMark(node, text)) down = node.first_child();
                break;
            default:
                break;
        }
        if (down) {
            node = down;
            continue;
        }
        while (node != element && !node.next_sibling()) node = node.parent();
        node = node == element ? pugi::xml_node() : node.next_sibling();
    }
}

CellValue readCell(pugi::xml_node cellElement, bool shownTexts) {
    ValueAttributes attributes;
    attributes.elementName = cellElement.name();
    for (pugi::xml_attribute a = cellElement.first_attribute(); a; a = a.next_attribute()) {
        attributes.take(a.name(), a.value());
    }
    if (hasTypedValue(attributes)) {
        // Read in either case, so that a broken value is the same error whichever way the cell is read.
        CellValue value = typedValue(attributes);
        if (shownTexts) {
            std::string text;
            bool any = false;
            for (pugi::xml_node paragraph : xml::children(cellElement, "text:p")) {
                if (any) text += '\n';
                any = true;
                readString(paragraph, text);
            }
            if (!text.empty()) return text;
        }
        return value;
    }
    bool any = false;
    std::string text;
    for (pugi::xml_node paragraph : xml::children(cellElement, "text:p")) {
        if (any) text += '\n';
        any = true;
        readString(paragraph, text);
    }
    if (!any) return std::monostate{};
    return text;
}

// Reads every cell of the row once into `cells` and gives how many of them to keep: up to and
// including the last one with a value (0 for a row without value).
std::size_t readRowCells(pugi::xml_node rowElement, std::vector<Cell>& cells, bool shownTexts) {
    cells.clear();
    std::size_t kept = 0;
    for (pugi::xml_node cell = rowElement.first_child(); cell; cell = cell.next_sibling()) {
        if (!isNamedCell(cell)) continue;
        Cell& read = cells.emplace_back();
        read.repeated = xml::attribute(cell, "table:number-columns-repeated");
        read.styleName = xml::attribute(cell, "table:style-name");
        read.columnsSpanned = xml::attribute(cell, "table:number-columns-spanned");
        read.rowsSpanned = xml::attribute(cell, "table:number-rows-spanned");
        try {
            read.value = readCell(cell, shownTexts);
        } catch (const std::runtime_error& error) {
            throw CellError(columnOfLast(cells), error.what(), codeOf(error, ErrorCode::invalidContent));
        }
        if (!isNothing(read.value)) kept = cells.size();
    }
    return kept;
}

// A "table:table" element with every "table:table-row" element anywhere below it, in document order,
// and every "table:table-column" element below it outside a row.
struct TableElement {
    pugi::xml_node element;
    std::vector<pugi::xml_node> rows;
    std::vector<pugi::xml_node> columns;
};
struct ContentElements {
    std::vector<pugi::xml_node> styles;
    std::vector<TableElement> tables;
};

// One walk over the whole document finds the styles, the tables and each table's rows (a walk over a
// large part costs as much as reading its rows, so it is done once).
ContentElements findElements(const XmlDocument& document) {
    // pugixml's own traversal: iterative, and faster than stepping through the node handles.
    class Walker : public pugi::xml_tree_walker {
    public:
        ContentElements found;

        bool for_each(pugi::xml_node& node) override {
            if (node.type() != pugi::node_element) return true;
            // The first element after a table's subtree is never deeper than the table, so closing
            // tables here keeps `_open` to the tables around this node.
            while (!_open.empty() && _open.back().depth >= depth()) _open.pop_back();
            const char* name = node.name();
            if (std::strcmp(name, "table:table-row") == 0) {
                for (const OpenTable& table : _open) found.tables[table.index].rows.push_back(node);
            } else if (std::strcmp(name, "table:table-column") == 0) {
                // As the stream meets them: between the rows, not inside one.
                if (!_open.empty() && !insideRow(node, found.tables[_open.back().index].element))
                    for (const OpenTable& table : _open) found.tables[table.index].columns.push_back(node);
            } else if (std::strcmp(name, "table:table") == 0) {
                _open.push_back({found.tables.size(), depth()});
                found.tables.push_back({node, {}, {}});
            } else if (std::strcmp(name, "style:style") == 0) {
                found.styles.push_back(node);
            }
            return true;
        }

    private:
        struct OpenTable {
            std::size_t index;
            int depth;
        };
        static bool insideRow(pugi::xml_node node, pugi::xml_node table) {
            for (pugi::xml_node up = node.parent(); up && up != table; up = up.parent()) {
                if (xml::isElementNamed(up, "table:table-row")) return true;
            }
            return false;
        }
        std::vector<OpenTable> _open;
    };
    Walker walker;
    document.root().traverse(walker);
    return std::move(walker.found);
}

}  // namespace

const xml::NamespaceNames& odsNamespaces() {
    static const xml::NamespaceNames names{
        {"urn:oasis:names:tc:opendocument:xmlns:office:1.0", "office"},
        {"urn:oasis:names:tc:opendocument:xmlns:style:1.0", "style"},
        {"urn:oasis:names:tc:opendocument:xmlns:table:1.0", "table"},
        {"urn:oasis:names:tc:opendocument:xmlns:text:1.0", "text"},
        {"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0", "fo"},
    };
    return names;
}

void readContentTree(const XmlDocument& document, ContentHandler& handler, bool shownTexts) {
    const ContentElements found = findElements(document);
    for (pugi::xml_node style : found.styles) {
        StyleFields fields;
        fields.name = xml::attribute(style, "style:name");
        fields.hasFamily = xml::attribute(style, "style:family").has_value();
        if (pugi::xml_node properties = xml::firstDescendant(style, "style:table-cell-properties")) {
            fields.hasProperties = true;
            fields.background = xml::attribute(properties, "fo:background-color");
        }
        if (pugi::xml_node properties = xml::firstDescendant(style, "style:table-properties"))
            fields.tableDisplay = xml::attribute(properties, "table:display");
        handler.style(fields);
    }
    std::vector<Cell> cells;
    for (const TableElement& table : found.tables) {
        handler.beginTable(xml::attribute(table.element, "table:name"),
                           xml::attribute(table.element, "table:style-name"));
        for (pugi::xml_node column : table.columns) {
            handler.column(xml::attribute(column, "table:number-columns-repeated"),
                           xml::attribute(column, "table:visibility"));
        }
        for (pugi::xml_node row : table.rows) {
            std::size_t kept = 0;
            try {
                kept = readRowCells(row, cells, shownTexts);
            } catch (const CellError& error) {
                handler.cellFailed(error);
            }
            handler.row(xml::attribute(row, "table:number-rows-repeated"), xml::attribute(row, "table:visibility"),
                        cells, kept);
        }
        handler.endTable();
    }
}

// ---- The stream --------------------------------------------------------------------------------

namespace {

using Token = XmlScanner::Token;

// Elements the stream reads whole, one at a time; one inside another is left to the tree.
bool isUnnestable(std::string_view name) noexcept {
    return is(name, "table:table") || is(name, "table:table-row") || is(name, "style:style");
}

// The reading of content.xml through the scanner's window, element by element.
class StreamReader {
public:
    StreamReader(XmlScanner::Source source, ContentHandler& handler, std::size_t readBytes, bool shownTexts)
        : _scanner(std::move(source), readBytes), _handler(handler), _shownTexts(shownTexts) {}

    bool read();

private:
    // A cell of the row being read: its value's makings, evaluated once the row is whole.
    struct StreamCell {
        ValueAttributes attributes;
        std::optional<std::string_view> repeated, styleName, columnsSpanned, rowsSpanned;
        bool typed = false;    // whether the value type gives the value
        bool collect = false;  // whether the paragraphs make the value, or the shown text of a typed one
        bool anyParagraph = false;
        std::string text;
        std::optional<std::string> textError;  // the first fault in the paragraphs
    };
    // What an open element below a row is to the row.
    enum class Kind : std::uint8_t { cell, paragraph, inParagraph, mark, other };

    // Hands an element to the handler unless an error of the handler came before.
    template <typename Step>
    void _handle(Step&& step);
    // An attribute value as the tree gives it: references decoded, kept until the next release().
    std::string_view _decoded(const XmlScanner::Attribute& attribute);
    std::optional<std::string_view> _attribute(std::string_view name);
    void _release();

    bool _readStyle();
    bool _readRow();
    StreamCell& _startCell(std::string_view name);
    void _appendParagraphText(StreamCell& cell, std::string_view raw, bool plain);
    void _evaluateRow();

    XmlScanner _scanner;
    ContentHandler& _handler;
    const bool _shownTexts;
    std::exception_ptr _error;
    std::deque<std::string> _decodedValues;  // stable while the deque grows
    std::size_t _decodedCount = 0;           // in use since the last release
    std::string _scratch;
    std::vector<StreamCell> _cells;  // reused: the first _cellCount are the row's
    std::size_t _cellCount = 0;
    std::vector<Kind> _open;  // the open elements below the row
    std::vector<Cell> _rowCells;
    std::size_t _rowKept = 0;
};

template <typename Step>
void StreamReader::_handle(Step&& step) {
    if (_error) return;
    try {
        step();
    } catch (const std::runtime_error&) {
        _error = std::current_exception();
    } catch (const std::logic_error&) {
        _error = std::current_exception();
    }
}

std::string_view StreamReader::_decoded(const XmlScanner::Attribute& attribute) {
    if (attribute.plain) return attribute.value;
    if (_decodedCount == _decodedValues.size()) _decodedValues.emplace_back();
    std::string& stored = _decodedValues[_decodedCount++];
    const std::string_view decoded = xml::decodeReferences(attribute.value, _scratch);
    stored.assign(decoded);
    return stored;
}

std::optional<std::string_view> StreamReader::_attribute(std::string_view name) {
    for (const XmlScanner::Attribute& attribute : _scanner.attributes()) {
        if (attribute.name == name) return _decoded(attribute);
    }
    return std::nullopt;
}

void StreamReader::_release() {
    _scanner.release();
    _decodedCount = 0;
}

bool StreamReader::read() {
    bool tableSeen = false;
    bool inTable = false;
    std::size_t tableDepth = 0;  // open elements with the table's end
    // Names are matched as written: a document that binds the namespaces otherwise is the tree's.
    _scanner.watchNamespaces(&odsNamespaces());
    for (;;) {
        switch (_scanner.next()) {
            case Token::end:
                if (_scanner.renamingDeclared()) return false;
                if (_error) std::rethrow_exception(_error);
                return true;
            case Token::unsupported:
                return false;
            case Token::elementEnd:
                if (inTable && _scanner.depth() == tableDepth) {
                    inTable = false;
                    _handle([&] { _handler.endTable(); });
                }
                break;
            case Token::elementStart: {
                if (_scanner.renamingDeclared()) return false;
                const std::string_view name = _scanner.name();
                if (is(name, "style:style")) {
                    // Styles must all be known before the first table, as they are to the tree reading.
                    if (tableSeen || !_readStyle()) return false;
                } else if (is(name, "table:table")) {
                    if (inTable) return false;  // its rows would belong to both tables
                    tableSeen = true;
                    inTable = true;
                    tableDepth = _scanner.depth() - 1;
                    const std::optional<std::string_view> tableName = _attribute("table:name");
                    const std::optional<std::string_view> styleName = _attribute("table:style-name");
                    _handle([&] { _handler.beginTable(tableName, styleName); });
                } else if (inTable && is(name, "table:table-column")) {
                    const std::optional<std::string_view> repeated = _attribute("table:number-columns-repeated");
                    const std::optional<std::string_view> visibility = _attribute("table:visibility");
                    _handle([&] { _handler.column(repeated, visibility); });
                } else if (inTable && is(name, "table:table-row")) {
                    if (!_readRow()) return false;
                }
                _release();
                break;
            }
            default:
                break;
        }
    }
}

bool StreamReader::_readStyle() {
    StyleFields fields;
    fields.name = _attribute("style:name");
    fields.hasFamily = _attribute("style:family").has_value();
    bool tableProperties = false;
    const std::size_t outside = _scanner.depth() - 1;
    for (;;) {
        const Token token = _scanner.next();
        if (token == Token::unsupported) return false;
        if (token == Token::elementEnd && _scanner.depth() == outside) break;
        if (token != Token::elementStart) continue;
        const std::string_view name = _scanner.name();
        if (is(name, "style:style") || is(name, "table:table")) return false;
        if (!fields.hasProperties && is(name, "style:table-cell-properties")) {
            fields.hasProperties = true;
            fields.background = _attribute("fo:background-color");
        }
        if (!tableProperties && is(name, "style:table-properties")) {
            tableProperties = true;
            fields.tableDisplay = _attribute("table:display");
        }
    }
    _handle([&] { _handler.style(fields); });
    return true;
}

StreamReader::StreamCell& StreamReader::_startCell(std::string_view name) {
    if (_cellCount == _cells.size()) _cells.emplace_back();
    StreamCell& cell = _cells[_cellCount++];
    cell.attributes = ValueAttributes();
    cell.attributes.elementName = name;
    cell.repeated.reset();
    cell.styleName.reset();
    cell.columnsSpanned.reset();
    cell.rowsSpanned.reset();
    cell.anyParagraph = false;
    cell.text.clear();
    cell.textError.reset();
    for (const XmlScanner::Attribute& attribute : _scanner.attributes()) {
        const std::string_view value = _decoded(attribute);
        cell.attributes.take(attribute.name, value);
        if (!cell.repeated && is(attribute.name, "table:number-columns-repeated")) cell.repeated = value;
        if (!cell.styleName && is(attribute.name, "table:style-name")) cell.styleName = value;
        if (!cell.columnsSpanned && is(attribute.name, "table:number-columns-spanned")) cell.columnsSpanned = value;
        if (!cell.rowsSpanned && is(attribute.name, "table:number-rows-spanned")) cell.rowsSpanned = value;
    }
    cell.typed = hasTypedValue(cell.attributes);
    cell.collect = !cell.typed || _shownTexts;
    return cell;
}

void StreamReader::_appendParagraphText(StreamCell& cell, std::string_view raw, bool plain) {
    if (!cell.collect || cell.textError) return;
    if (plain) {
        cell.text.append(raw);
    } else {
        appendText(xml::decodeReferences(raw, _scratch), cell.text);
    }
}

bool StreamReader::_readRow() {
    const std::optional<std::string_view> repeated = _attribute("table:number-rows-repeated");
    const std::optional<std::string_view> visibility = _attribute("table:visibility");
    _cellCount = 0;
    _open.clear();
    if (_scanner.isEmptyElement()) {
        if (_scanner.next() == Token::unsupported) return false;  // its end
    } else {
        const std::size_t outside = _scanner.depth() - 1;
        std::string_view raw;
        bool plain = false;
        bool hasChild = false;
        for (;;) {
            // Most cells are written in one of two shapes, read at once.
            if (_open.empty() && _scanner.readElement("table:table-cell", "text:p", raw, plain, hasChild)) {
                StreamCell& cell = _startCell("table:table-cell");
                if (hasChild && cell.collect) {
                    cell.anyParagraph = true;
                    _appendParagraphText(cell, raw, plain);
                }
                continue;
            }
            const Token token = _scanner.next();
            if (token == Token::unsupported) return false;
            if (token == Token::elementEnd) {
                if (_scanner.depth() == outside) break;
                _open.pop_back();
                continue;
            }
            if (token == Token::text) {
                if (!_open.empty() && (_open.back() == Kind::paragraph || _open.back() == Kind::inParagraph)) {
                    // The cell of a paragraph is the last one started.
                    _appendParagraphText(_cells[_cellCount - 1], _scanner.value(), false);
                }
                continue;
            }
            if (token != Token::elementStart) continue;
            const std::string_view name = _scanner.name();
            if (isUnnestable(name)) return false;
            Kind kind = Kind::other;
            if (_open.empty()) {
                if (is(name, "table:table-cell") || is(name, "table:covered-table-cell")) {
                    _startCell(name);
                    kind = Kind::cell;
                }
            } else {
                switch (_open.back()) {
                    case Kind::cell:
                        if (is(name, "text:p")) {
                            StreamCell& cell = _cells[_cellCount - 1];
                            if (cell.collect) {
                                if (cell.anyParagraph) cell.text += '\n';
                                cell.anyParagraph = true;
                            }
                            kind = Kind::paragraph;
                        }
                        break;
                    case Kind::paragraph:
                    case Kind::inParagraph:
                        kind = isMarkName(name) ? Kind::mark : Kind::inParagraph;
                        if (kind == Kind::mark) {
                            StreamCell& cell = _cells[_cellCount - 1];
                            if (cell.collect && !cell.textError) {
                                try {
                                    appendMarkText(name, _attribute("text:c"), cell.text);
                                } catch (const std::runtime_error& error) {
                                    cell.textError = error.what();
                                }
                            }
                        }
                        break;
                    default:
                        break;
                }
            }
            _open.push_back(kind);
        }
    }
    _handle([&] {
        _evaluateRow();
        _handler.row(repeated, visibility, _rowCells, _rowKept);
    });
    return true;
}

// The values of the row's cells, in order, and how many to keep, as the tree reading gives them.
void StreamReader::_evaluateRow() {
    _rowCells.clear();
    _rowKept = 0;
    for (std::size_t i = 0; i < _cellCount; ++i) {
        StreamCell& cell = _cells[i];
        Cell& read = _rowCells.emplace_back();
        read.repeated = cell.repeated;
        read.styleName = cell.styleName;
        read.columnsSpanned = cell.columnsSpanned;
        read.rowsSpanned = cell.rowsSpanned;
        try {
            if (cell.typed) {
                read.value = typedValue(cell.attributes);
                if (cell.collect) {
                    if (cell.textError) throw std::runtime_error(*cell.textError);
                    if (!cell.text.empty()) read.value = std::move(cell.text);
                }
            } else if (cell.textError) {
                throw std::runtime_error(*cell.textError);
            } else if (cell.anyParagraph) {
                read.value = std::move(cell.text);
            }
        } catch (const std::runtime_error& error) {
            _handler.cellFailed(
                CellError(columnOfLast(_rowCells), error.what(), codeOf(error, ErrorCode::invalidContent)));
        }
        if (!isNothing(read.value)) _rowKept = _rowCells.size();
    }
}

}  // namespace

bool readContentStream(XmlScanner::Source source, ContentHandler& handler, std::size_t readBytes, bool shownTexts) {
    StreamReader reader(std::move(source), handler, readBytes, shownTexts);
    return reader.read();
}

}  // namespace kelvo::ods
