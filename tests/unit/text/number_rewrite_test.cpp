#include "text/number_rewrite.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using quillnest::text::number_rewrite::is_spreadsheet_rewrite;
using quillnest::text::number_rewrite::Rewrite;
using quillnest::text::number_rewrite::rewrite_of;
using quillnest::text::number_rewrite::reads_as_number;

struct Case {
    std::string stored, cell;
    bool rewrite;
};

TEST(NumberRewrite, WhatASpreadsheetDoesBesideRealEdits) {
    const Case cases[] = {
        // Rewrites a default re-save makes.
        {"8.0", "8", true},
        {"00123", "123", true},
        {"1.10", "1.1", true},
        {"1E5", "100000", true},
        {"1E5", "1.00E+05", true},
        {"012345678905", "12345678905", true},
        {"0012345678905", "12345678905", true},
        {"08", "8", true},
        {"007", "7", true},
        {"1234567890123456789", "1.23456789012346E+018", true},
        {"1234567890123456789", "1234567890123460000", true},
        {"9999999999999999", "1E+016", true},
        {".5", "0.5", true},
        {"0.50", "0.5", true},
        {"-0.50", "-0.5", true},
        {"+3", "3", true},
        {"1234567890123", "1.23457E+12", true},
        {"0012345678905", "1.23457E+10", true},
        {"100000", "1E+05", true},
        // What LibreOffice 7.4 writes back in French, German and English with its default options.
        {"1,500", "1,5", true},                                    // fr, de: a decimal comma
        {"12,50", "12,5", true},                                   // fr, de
        {"1,5000", "1,5", true},                                   // fr, de
        {"1234567890123456789", "1,23456789012346E+018", true},    // fr, de
        {"3,14159265358979323", "3,14159265358979", true},         // fr, de: 15 digits kept
        {"1 500", "1500", true},                                   // fr: grouped with a space
        {"1 234,5", "1234,5", true},                               // fr
        {"2,5E3", "2500", true},                                   // fr, de
        {"1.500", "1500", true},                                   // de: grouped with a dot
        {"1.234,5", "1234,5", true},                               // de
        {"12.345.678", "12345678", true},                          // de
        {"1,500", "1500", true},                                   // en: grouped with a comma
        {"1,234.5", "1234.5", true},                               // en
        {"12,345,678", "12345678", true},                          // en
        {"1.500", "1.5", true},                                    // en
        {"1.23E+10", "12300000000", true},                         // en
        // Grouping and decimal separators as other spreadsheets write them.
        {"1.50", "1,5", true},
        {"1.500", "1,5", true},
        {"1,500", "1.500", true},
        {"1,500", "1 500", true},
        {"1,500", "1\u00A0500", true},
        {"1500", "1\u202F500", true},
        {"1\u00A0500", "1500", true},
        {"-0,50", "-0,5", true},
        // de_CH, fr_CH, it_CH: grouped with an apostrophe, typed or typographic.
        {"1'500", "1500", true},
        {"1'234'567", "1234567", true},
        {"1\u2019500", "1500", true},
        {"1'234.5", "1234.5", true},
        {"1500", "1'500", true},
        {"1'500", "15'00", false},
        {"1'500", "1'50", false},
        {"1'5", "15", false},
        {"'1500", "1500", false},
        // Real edits in the languages that write a decimal comma.
        {"1,75", "1,5", false},
        {"1,50", "1,55", false},
        {"1.5", "1,50", false},
        {"1,500", "1,50", false},
        {"12,50", "12,05", false},
        {"1 500", "15 00", false},
        {"1,500", "1 50", false},
        {"1,500", "01,5", false},
        {"1.500,5", "1.500,5", false},
        {"15,00", "1500", false},
        {"1,5,0", "150", false},
        {"12345,678", "12345678", false},
        {"1 500", "1 500,0", false},
        // A truth value: written back in capitals, never in another word.
        {"true", "TRUE", true},
        {"false", "FALSE", true},
        {"True", "TRUE", true},
        {"true", "FALSE", false},
        {"TRUE", "true", false},
        {"true", "True", false},
        {"yes", "TRUE", false},
        {"truer", "TRUER", false},
        // A HASH of digits and one "e", shown with three digits.
        {"902270306352e42", "9.02E+53", true},
        {"902270306352e42", "9,02E+53", true},
        // Past the largest number a spreadsheet holds: shown as that largest.
        {"34586844e5372219", "1.79769313486232E+308", true},
        {"34586844e5372219", "1,79769313486232E+308", true},
        {"-2e400", "-1.79769313486232E+308", true},
        {"2e400", "-1.79769313486232E+308", false},
        {"1e308", "1.79769313486232E+308", false},
        {"abc", "1.79769313486232E+308", false},
        // Real edits and texts that are not numbers.
        {"8.5", "8", false},
        {"00123", "124", false},
        {"08", "09", false},
        {"1.10", "1.10", false},
        {"1234567890123456789", "1.23456789012345E+018", false},
        {"1234567890123456789", "1234567890123456789", false},
        {"123456789012345", "1.23456789012345E+014", true},
        {"-8", "8", false},
        {"E5-100", "5", false},
        {"1,234", "1235", false},
        {"8 ", "8", false},
        // Forms a spreadsheet never writes back: the merchant typed them.
        {"8", "08", false},
        {"8", "8.", false},
        {"8", "8.0", false},
        {"3", "+3", false},
        {"0.5", ".5", false},
        {"1E5", "1e5", false},
        {"1E5", "1E5", false},
        {"100000", "1E5", false},
        {"1234567890123", "1.23456E+12", false},
        {"1234567890123", "12.3457E+11", false},
        {"abc", "abc1", false},
        {"", "0", false},
        {"0", "", false},
        {"1e", "1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_spreadsheet_rewrite(c.stored, c.cell), c.rewrite) << '"' << c.stored << "\" -> \"" << c.cell << '"';
        // Which rewrite it was: the plans word a truth value's capitals apart from a number's form.
        const Rewrite kind = !c.rewrite ? Rewrite::none
                             : c.cell == "TRUE" || c.cell == "FALSE" ? Rewrite::word_case
                                                                     : Rewrite::number;
        EXPECT_EQ(rewrite_of(c.stored, c.cell), kind) << '"' << c.stored << "\" -> \"" << c.cell << '"';
    }
}

TEST(NumberRewrite, WhatReadsAsANumberASpreadsheetWroteBack) {
    const std::pair<std::string, bool> cases[] = {
        {"8", true},       {"-0,5", true},  {"1,5", true},         {"1500", true},  {"1.500", true},
        {"1 500", true},   {"1.1", true},   {"1,00E+05", true},    {"0", true},     {"1,23456789012346E+018", true},
        {"08", false},     {"8.0", false},  {"1,50", false},       {"+3", false},   {"1E5", false},
        {"1,5,0", false},  {"abc", false},  {"", false},           {"1 5", false},  {"12.50 €", false},
    };
    for (const auto& [cell, number] : cases) EXPECT_EQ(reads_as_number(cell), number) << '"' << cell << '"';
}

}  // namespace
