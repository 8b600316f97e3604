// Attaching and detaching users, and the register's queries and setters.
#pragma once

#include <cstdint>

#include "register/kasa.h"

namespace vexla::reg {

uint8_t Init(const char* zmiana, int16_t nr_kasy, const char* id_kasy);
void DF_Shutdown();
int16_t Inited();
int16_t UsersNo();

long double StanKasy();
uint8_t Obroty(long double* a, long double* b, long double* c, long double* d, long double* e);
int32_t NumerParagonu();
uint8_t Wplata(long double kwota);
uint8_t PTU(long double a, long double b, long double c, long double d);
uint8_t UstawWysow(int16_t linie);
uint8_t LadnieDrukuj(uint8_t ladnie);
uint8_t UstawNaglowek(char* tekst);
uint8_t PobierzBlad(char** tekst);

// Changes the settings file while no record exists. 1 on success, else 0.
uint8_t UstawPlikUstawien(const char* sciezka);

}  // namespace vexla::reg
