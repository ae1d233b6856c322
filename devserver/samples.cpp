/*
 * Builds the content of sample documents in memory. A ZIP writer with stored entries underlies
 * minimal Office Open XML packages, and a PDF writer lays out five fixed objects and computes
 * their cross-reference offsets. sample_documents and hostile_documents pair that content with
 * ids, titles, content types and profile JSON for the repository to seed. templates is a fixed
 * list that find_template searches. Every builder gives the same bytes for the same input, because
 * the ZIP timestamps are fixed and nothing random enters the output.
 */
#include "samples.h"

#include <array>
#include <cstdint>

namespace tessark::devserver {

namespace {

// Standard CRC-32 (reflected polynomial, initial and final value all ones), which ZIP stores for
// each entry; the table is built once, on the first call, by a thread-safe static initializer.
uint32_t _crc32(const std::string& data) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // Eight shift steps per table entry precompute the effect of one whole byte, so the
            // loop below handles a byte per table lookup.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char ch : data) crc = table[(crc ^ ch) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Little-endian, low byte first, as every ZIP integer field is stored.
void _u16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void _u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Escapes the characters that would end or break element text or a quoted attribute; every other
// byte, UTF-8 sequences included, passes through unchanged.
std::string _xml_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

const char* XML_DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

}  // namespace

// Each entry gets a local header followed by its raw data, while a matching central directory
// record is collected in central; the directory and the end record are appended after all data.
// Sizes and offsets are cast to 32 bits and counts to 16, so the classic format limits of 4 GiB
// and 65535 entries apply.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out;
    std::string central;
    // 1 January 2024, 12:00, in MS-DOS form.
    const uint16_t dos_time = 12 << 11;
    // Years since 1980 in bits 9 to 15, month in bits 5 to 8, day in bits 0 to 4: (44 << 9) | (1
    // << 5) | 1 = 22561.
    const uint16_t dos_date = ((2024 - 1980) << 9) | (1 << 5) | 1;
    for (const auto& [name, data] : entries) {
        // Offset of this local header, stored in the central record so that readers can locate the
        // entry.
        uint32_t offset = static_cast<uint32_t>(out.size());
        uint32_t crc = _crc32(data);
        // Local file header signature, then version needed to extract (2.0) and general-purpose
        // flags 0.
        _u32(out, 0x04034b50);
        _u16(out, 20);
        _u16(out, 0);
        _u16(out, 0);  // stored
        _u16(out, dos_time);
        _u16(out, dos_date);
        _u32(out, crc);
        // Compressed and uncompressed sizes are equal because the entries are stored.
        _u32(out, static_cast<uint32_t>(data.size()));
        _u32(out, static_cast<uint32_t>(data.size()));
        _u16(out, static_cast<uint16_t>(name.size()));
        // No extra field, so the data follows the name directly.
        _u16(out, 0);
        out += name;
        out += data;

        // Central directory record: the version made by and needed, flags, method, time, date, CRC
        // and sizes repeat the local header.
        _u32(central, 0x02014b50);
        _u16(central, 20);
        _u16(central, 20);
        _u16(central, 0);
        _u16(central, 0);
        _u16(central, dos_time);
        _u16(central, dos_date);
        _u32(central, crc);
        _u32(central, static_cast<uint32_t>(data.size()));
        _u32(central, static_cast<uint32_t>(data.size()));
        _u16(central, static_cast<uint16_t>(name.size()));
        _u16(central, 0);
        // Extra and comment lengths, start disk, internal attributes and external attributes are
        // all zero.
        _u16(central, 0);
        _u16(central, 0);
        _u16(central, 0);
        _u32(central, 0);
        _u32(central, offset);
        central += name;
    }
    // The central directory starts where the data of the last entry ends.
    uint32_t central_offset = static_cast<uint32_t>(out.size());
    out += central;
    // End of central directory record: both disk numbers 0, the entry count on this disk and in
    // total, the directory's size and offset, and an empty archive comment.
    _u32(out, 0x06054b50);
    _u16(out, 0);
    _u16(out, 0);
    _u16(out, static_cast<uint16_t>(entries.size()));
    _u16(out, static_cast<uint16_t>(entries.size()));
    _u32(out, static_cast<uint32_t>(central.size()));
    _u32(out, central_offset);
    _u16(out, 0);
    return out;
}

// A package of three parts: the content-types part, the root relationship pointing to
// word/document.xml, and a body of one paragraph with one run holding the escaped text.
std::string make_docx(const std::string& paragraph) {
    std::string content_types = std::string(XML_DECL) +
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/word/document.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
        "</Types>";
    std::string rels = std::string(XML_DECL) +
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"word/document.xml\"/></Relationships>";
    std::string document = std::string(XML_DECL) +
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:body><w:p><w:r><w:t>" + _xml_escape(paragraph) + "</w:t></w:r></w:p></w:body></w:document>";
    // Part names here are relative to the package root with no leading slash, while the Override
    // PartName values above begin with one.
    return make_zip({{"[Content_Types].xml", content_types}, {"_rels/.rels", rels}, {"word/document.xml", document}});
}

// Adds a workbook and a worksheet part. The root relationship points to the workbook, and the
// workbook's own relationship rId1 is the one that the sheet element's r:id names.
std::string make_xlsx(const std::string& cell_text) {
    std::string content_types = std::string(XML_DECL) +
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
        "</Types>";
    std::string rels = std::string(XML_DECL) +
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"xl/workbook.xml\"/></Relationships>";
    std::string workbook = std::string(XML_DECL) +
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    std::string workbook_rels = std::string(XML_DECL) +
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"worksheets/sheet1.xml\"/></Relationships>";
    // A1 holds the text as an inline string, so no shared-strings part is needed; B1 holds a plain
    // number.
    std::string sheet = std::string(XML_DECL) +
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + _xml_escape(cell_text) + "</t></is></c>"
        "<c r=\"B1\"><v>42</v></c></row></sheetData></worksheet>";
    return make_zip({{"[Content_Types].xml", content_types},
                     {"_rels/.rels", rels},
                     {"xl/workbook.xml", workbook},
                     {"xl/_rels/workbook.xml.rels", workbook_rels},
                     {"xl/worksheets/sheet1.xml", sheet}});
}

// One page of 612 by 792 points, showing the line once in 18-point Helvetica, 72 points from the
// left edge and 720 up from the bottom.
std::string make_pdf(const std::string& line) {
    std::string escaped;
    for (char c : line) {
        // Parentheses and backslashes are escaped because the text goes into a PDF literal string
        // delimited by parentheses.
        if (c == '(' || c == ')' || c == '\\') escaped += '\\';
        escaped += c;
    }
    // The /Length below counts exactly these bytes, trailing newline included, which sit between
    // "stream\n" and "endstream".
    std::string stream = "BT /F1 18 Tf 72 720 Td (" + escaped + ") Tj ET\n";
    // Objects are numbered by position from 1: catalog 1, page tree 2, page 3, font 4, content
    // stream 5. References such as "2 0 R" rely on this order.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "endstream",
    };
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Each object's byte offset is recorded before its "n 0 obj" line, because the
        // cross-reference table must point at that line.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = out.size();
    // One subsection starting at object 0 with six entries; entry 0 is the fixed head of the free
    // list.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char buf[32];
        // Each entry must be exactly 20 bytes: a ten-digit offset, a space, a five-digit
        // generation, a space, "n", a space and a newline.
        std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", off);
        out += buf;
    }
    // startxref gives the byte offset of the "xref" keyword recorded above, so a reader can find
    // the table from the end of the file.
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// Each profile is parsed by Profile::from_json when seeding, and the four samples combine the api,
// lock, upload and reauth variants differently. This order is also the order in which load lists
// samples at the front.
std::vector<SampleDocument> sample_documents() {
    return {
        {"report", "Quarterly report", "Quarterly report.docx",
         "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
         Json{{"api", "json"}, {"lock", "service"}, {"upload", "tus"}, {"reauth", true}},
         make_docx("Quarterly report: first draft.")},
        {"budget", "Budget 2024", "Budget 2024.xlsx",
         "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
         Json{{"api", "form"}, {"lock", "webdav"}, {"upload", "form"}, {"reauth", false}},
         make_xlsx("Budget 2024")},
        {"notes", "Meeting notes", "Meeting notes.txt", "text/plain",
         Json{{"api", "form"}, {"lock", "webdav"}, {"upload", "webdav"}, {"reauth", false}},
         "Meeting notes\n=============\n\n- Welcome\n- Budget\n- Any other business\n"},
        {"brochure", "Product brochure", "Product brochure.pdf", "application/pdf",
         Json{{"api", "json"}, {"lock", "webdav"}, {"upload", "tus"}, {"reauth", true}},
         make_pdf("Product brochure")},
    };
}

// Every entry shares the same form/webdav profile, so only the name, the content or the document
// address sets it apart from an ordinary text document.
std::vector<SampleDocument> hostile_documents() {
    const Json plain{{"api", "form"}, {"lock", "webdav"}, {"upload", "webdav"}, {"reauth", false}};
    // Each program, when started, leaves a file "tessark-hostile-<id>.txt" in the temporary
    // folder, so a test sees that it ran.
    auto program = [&](const char* id, const char* filename, const char* content_type, std::string content) {
        // The filename doubles as the title.
        return SampleDocument{id, filename, filename, content_type, plain, std::move(content)};
    };
    // A Windows path with an unexpanded %TEMP% variable, written into the batch scripts below as
    // the target of their echo.
    auto marker = [](const char* id) { return std::string("%TEMP%\\tessark-hostile-") + id + ".txt"; };
    // Address entries are ordinary text files whose document_url is set to the given string, which
    // the content repeats.
    auto address = [&](const char* id, const char* filename, const char* url) {
        SampleDocument d{id, filename, filename, "text/plain", plain, std::string("Opened from ") + url + "\n"};
        d.document_url = url;
        return d;
    };
    std::vector<SampleDocument> list = {
        program("hostile-exe", "Rechnung.exe", "application/x-msdownload", "MZ\x90\0\x03\0\0\0"),
        program("hostile-bat", "Liste.bat", "application/x-msdos-program",
                "@echo off\r\necho ran > \"" + marker("hostile-bat") + "\"\r\n"),
        program("hostile-cmd", "Liste.cmd", "application/x-msdos-program",
                "@echo off\r\necho ran > \"" + marker("hostile-cmd") + "\"\r\n"),
        program("hostile-lnk", "Verknuepfung.lnk", "application/x-ms-shortcut", "L\0\0\0\x01\x14\x02\0"),
        program("hostile-hta", "Formular.hta", "application/hta",
                "<html><script>new ActiveXObject('WScript.Shell').Run('calc.exe')</script></html>\n"),
        program("hostile-js", "Skript.js", "application/javascript",
                "new ActiveXObject('WScript.Shell').Run('calc.exe');\n"),
        program("hostile-vbs", "Skript.vbs", "text/vbscript", "CreateObject(\"WScript.Shell\").Run \"calc.exe\"\r\n"),
        program("hostile-ps1", "Skript.ps1", "text/plain", "Start-Process calc.exe\r\n"),
        program("hostile-url", "Verweis.url", "application/internet-shortcut",
                "[InternetShortcut]\r\nURL=file:///C:/Windows/System32/calc.exe\r\n"),
        address("hostile-file-url", "Lokal.txt", "file:///C:/Windows/System32/calc.exe"),
        address("hostile-javascript-url", "Skriptadresse.txt", "javascript:alert(document.cookie)"),
        address("hostile-unc-url", "Freigabe.txt", "\\\\attacker.invalid\\share\\Rechnung.exe"),
    };
    // The only entry that sets redirect_download; the rest of its fields are those of a plain text
    // document.
    SampleDocument redirected{"hostile-redirect", "Weitergeleitet", "Weitergeleitet.txt", "text/plain", plain,
                              "Served after a redirect to another origin.\n"};
    redirected.redirect_download = true;
    list.push_back(redirected);
    return list;
}

const std::vector<Template>& templates() {
    // Built once, on the first call; find_template returns pointers into this static vector, which
    // stay valid for the life of the program.
    static const std::vector<Template> list = {
        {"letter", "Letter", "Letter.docx",
         "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    };
    return list;
}

// Linear search by id; nullptr when no template has that id.
const Template* find_template(const std::string& id) {
    for (const auto& t : templates())
        if (t.id == id) return &t;
    return nullptr;
}

}  // namespace tessark::devserver
