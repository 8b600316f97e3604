#include "exports/export_table.h"

#include <array>

namespace vexla::exports {
namespace {

constexpr std::array<Export, 27> kExports{{
    {2, "_OtworzSzuflade"}, {3, "_WyswietlNapis"}, {4, "_UstawZegar"},
    {5, "_PobierzBlad"},    {6, "_PTU"},           {7, "_NowyParagon"},
    {8, "_Pozycja"},        {9, "_AnulujParagon"}, {10, "_KlientPlaci"},
    {11, "_Wplata"},        {12, "_DrukujStanKasy"}, {13, "_RaportZmiany"},
    {14, "_NumerParagonu"}, {15, "_Obroty"},       {16, "_StanKasy"},
    {17, "_WyswietlTekst"}, {18, "_Init"},         {19, "_DF_Shutdown"},
    {20, "_Reset"},         {21, "_UstawNaglowek"}, {22, "_UstawWysow"},
    {23, "_LadnieDrukuj"},  {24, "_Inited"},       {25, "_UsersNo"},
    {26, "_LObroty"},       {27, "_LStanKasy"},    {28, "_LUsersNo"},
}};

}  // namespace

std::span<const Export> ExportTable() { return kExports; }

}  // namespace vexla::exports
