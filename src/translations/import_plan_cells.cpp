#include "translations/import_plan_cells.hpp"

#include <algorithm>
#include <iterator>

#include "text/number_rewrite.hpp"
#include "text/text.hpp"

namespace quillnest::translations::import_plan_cells {

namespace {

// What spreadsheets write in place of a formula they could not compute, in
// the languages and versions merchants use; compared whole, case and all.
constexpr std::string_view kErrorValues[] = {
    // English, and the newer kinds
    "#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A", "#SPILL!", "#CALC!", "#FIELD!", "#BLOCKED!",
    "#UNKNOWN!", "#CONNECT!", "#BUSY!", "#PYTHON!", "#EXTERNAL!", "#GETTING_DATA", "#ERROR!",
    // German
    "#WERT!", "#BEZUG!", "#ZAHL!", "#NV", "#ÜBERLAUF!", "#KALK!", "#FELD!", "#BLOCKIERT!", "#UNBEKANNT!",
    "#DATEN_ABRUFEN",
    // French
    "#NUL!", "#VALEUR!", "#NOM?", "#NOMBRE!", "#CHAMP!", "#BLOQUE!", "#INCONNU!", "#PROPAGATION!",
    // Spanish
    "#¡NULO!", "#¡DIV/0!", "#¡VALOR!", "#¡REF!", "#¿NOMBRE?", "#NOMBRE?", "#¡NUM!", "#¡DESBORDAMIENTO!", "#¡CALC!",
    "#¡CAMPO!", "#¡BLOQUEADO!", "#¡DESCONOCIDO!", "#OBTENIENDO_DATOS",
    // Italian
    "#NULLO!", "#VALORE!", "#RIF!", "#NOME?", "#N/D", "#ESPANSIONE!", "#CAMPO!", "#BLOCCATO!", "#SCONOSCIUTO!",
    // Portuguese
    "#NULO!", "#VALOR!", "#NÚM!",
    // Dutch
    "#LEEG!", "#DEEL/0!", "#WAARDE!", "#VERW!", "#NAAM?", "#GETAL!", "#N/B", "#OVERLOOP!", "#VELD!",
    // Polish, Swedish, Danish and Norwegian, Finnish
    "#ZERO!", "#DZIEL/0!", "#ARG!", "#ADR!", "#NAZWA?", "#LICZBA!", "#N/D!", "#SKÄRNING!", "#DIVISION/0!",
    "#VÄRDEFEL!", "#REFERENS!", "#NAMN?", "#OGILTIGT!", "#SAKNAS!", "#VÆRDI!", "#REFERENCE!", "#NAVN?",
    "#I/T", "#VERDI!", "#TYHJÄ!", "#JAKO/0!", "#ARVO!", "#VIITTAUS!", "#NIMI?", "#LUKU!", "#PUUTTUU",
    // Russian
    "#ПУСТО!", "#ДЕЛ/0!", "#ЗНАЧ!", "#ССЫЛКА!", "#ИМЯ?", "#ЧИСЛО!", "#Н/Д",
};

// What a computed formula leaves in a cell: a number, a truth value, an
// error value or nothing. A text is not, so a translator's own edit of a text
// that begins with "=" still goes through.
bool formula_result(std::string_view cell) {
    if (cell.empty() || cell == "TRUE" || cell == "FALSE" || is_error_value(cell)) return true;
    std::size_t i = cell.front() == '-' || cell.front() == '+' ? 1 : 0;
    std::size_t digits = 0;
    auto run = [&] {
        while (i < cell.size() && cell[i] >= '0' && cell[i] <= '9') ++i, ++digits;
    };
    run();
    if (i < cell.size() && cell[i] == '.') ++i, run();
    if (digits == 0) return false;
    if (i < cell.size() && (cell[i] == 'E' || cell[i] == 'e')) {
        ++i;
        if (i < cell.size() && (cell[i] == '+' || cell[i] == '-')) ++i;
        const std::size_t before = digits;
        run();
        if (digits == before) return false;
    }
    return i == cell.size();
}

}  // namespace

bool same_text(std::string_view a, std::string_view b) {
    a = text::trim(a);
    b = text::trim(b);
    if (a == b) return true;
    auto next = [](std::string_view s, std::size_t& i) {
        const char c = s[i++];
        if (c != '\r') return c;
        if (i < s.size() && s[i] == '\n') ++i;
        return '\n';
    };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size())
        if (next(a, i) != next(b, j)) return false;
    return i == a.size() && j == b.size();
}

bool is_error_value(std::string_view v) {
    v = text::trim(v);
    if (std::find(std::begin(kErrorValues), std::end(kErrorValues), v) != std::end(kErrorValues)) return true;
    // LibreOffice's numbered errors
    return v.size() == 7 && v.starts_with("Err:") &&
           std::all_of(v.begin() + 4, v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool spreadsheet_made(std::string_view stored, std::string_view cell) { return made_of(stored, cell) != Made::nothing; }

Made made_of(std::string_view stored, std::string_view cell) {
    using text::number_rewrite::Rewrite;
    switch (text::number_rewrite::rewrite_of(text::trim(stored), cell)) {
        case Rewrite::number: return Made::number;
        case Rewrite::word_case: return Made::word_case;
        case Rewrite::none: break;
    }
    return stored.starts_with('=') && formula_result(cell) ? Made::formula : Made::nothing;
}

bool changes_local_form(std::string_view stored, std::string_view cell) {
    return !text::number_rewrite::local_form_changes(text::trim(stored), cell).empty();
}

void LocalForms::note(std::string_view stored, std::string_view cell, std::uint64_t at) {
    if (same_text(stored, cell)) return;
    // Only a change counts: a decimal comma a re-save keeps ("12,50" as
    // "12,5") shows nothing of a dot turned into a comma.
    for (auto& change : text::number_rewrite::local_form_changes(text::trim(stored), cell)) {
        auto& cells = seen_[std::move(change)];
        if (!cells[0]) cells[0] = at;
        else if (!cells[1] && *cells[0] != at) cells[1] = at;
    }
}

bool LocalForms::spreadsheet_wrote(std::string_view stored, std::string_view cell, std::uint64_t at) const {
    const auto changes = text::number_rewrite::local_form_changes(text::trim(stored), cell);
    if (changes.empty()) return true;  // zeros, exponents and formulas
    for (const auto& change : changes) {
        auto it = seen_.find(change);
        if (it == seen_.end()) continue;
        for (const auto& c : it->second)
            if (c && *c != at) return true;
    }
    return false;
}

}  // namespace quillnest::translations::import_plan_cells
