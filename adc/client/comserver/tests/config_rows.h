// The configuration rows as the command table's description gives them
// (data/config_rows.csv): the test fixture the row tests compare with.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tvr::comserver::test {

// Turns the CSV file named by CONFIG_ROWS_CSV into Row values for parameterised tests. loadRows
// skips the header line and splits the others at each comma, without quoting, so no field may
// contain one. The label column also supplies the command bytes, either directly or as a hex
// number.
struct Row {
    std::string command;  // the two bytes
    std::string label;    // printable name
    std::string oid;
    std::string type;
    std::string rule;     // port, .0, .1, .2, none, inverted, dhcp, kwal
    std::uint32_t gatewayId = 0;
    std::size_t minLength = 0;
    std::size_t maxLength = 0;
};

// GoogleTest finds this overload by argument type and prints the label for a row instead of its
// raw bytes.
inline void PrintTo(const Row& row, std::ostream* out) { *out << row.label; }

inline std::vector<Row> loadRows() {
    std::vector<Row> rows;
    std::ifstream in(CONFIG_ROWS_CSV);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        Row row;
        std::string gateway, minLength, maxLength;
        std::getline(fields, row.label, ',');
        std::getline(fields, row.oid, ',');
        std::getline(fields, row.type, ',');
        std::getline(fields, row.rule, ',');
        std::getline(fields, gateway, ',');
        std::getline(fields, minLength, ',');
        std::getline(fields, maxLength, ',');
        // std::stoul throws on an empty or non-numeric field, so a malformed line ends the load.
        row.gatewayId = static_cast<std::uint32_t>(std::stoul(gateway));
        row.minLength = std::stoul(minLength);
        row.maxLength = std::stoul(maxLength);
        // A label such as 0x1B41 becomes the bytes 0x1B and 0x41, high byte first, and is then
        // shown as x1B41.
        if (row.label.rfind("0x", 0) == 0) {
            const unsigned value = static_cast<unsigned>(std::stoul(row.label, nullptr, 16));
            row.command = {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
            row.label = "x" + row.label.substr(2);
        } else {
            row.command = row.label;
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace tvr::comserver::test
