// Description tables of remotable classes: one table per class lists its
// properties in declaration order with their SOAP kind and how to reach the
// member. The codec (decoding, encoding) and the WSDL both walk these tables,
// so names and order are written once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace brevik {

enum class TTipoSoap : uint8_t {
  Texto,       // std::string, xsd:string
  Caracter,    // std::string whose first character is used, xsd:string
  Entero,      // int32_t, xsd:int
  Flotante,    // long double, xsd:double
  Objeto,      // a nested object held by value (always present)
  Referencia,  // std::unique_ptr<T>: an object or nil
  Arreglo,     // a SOAP-encoded array of objects (a std::vector<T> with a type name)
};

struct TClaseSoap;

struct TPropiedadSoap {
  const char* Nombre = "";
  TTipoSoap Tipo = TTipoSoap::Texto;
  // In-out operation parameter: travels back in the response.
  bool Salida = false;
  // The member of an object (the object's address in, the member's out).
  void* (*Campo)(void* Objeto) = nullptr;
  // Objeto, Referencia, Arreglo: the class of the object or of the elements.
  const TClaseSoap* (*Clase)() = nullptr;
  // Arreglo: the array type's name.
  const char* NombreArreglo = nullptr;
  // Referencia: the object or nullptr; Arreglo: element I.
  void* (*Obtener)(void* Campo, std::size_t I) = nullptr;
  // Referencia: a new object in place of the old; Arreglo: a new element at
  // the end. Gives the new object.
  void* (*Crear)(void* Campo) = nullptr;
  // Referencia: nil; Arreglo: no elements.
  void (*Vaciar)(void* Campo) = nullptr;
  // Arreglo: the number of elements.
  std::size_t (*Cuenta)(void* Campo) = nullptr;
};

struct TClaseSoap {
  const char* Nombre;
  std::vector<TPropiedadSoap> Propiedades;
  // The property of that local name, or nullptr.
  const TPropiedadSoap* Buscar(std::string_view Nombre) const;
};

// A SOAP array type: a vector of T with the type's name.
template <class T, const char* NombreTipo>
struct TArregloSoap : std::vector<T> {
  using Elemento = T;
  static constexpr const char* NombreArregloSoap = NombreTipo;
};

namespace soap_detalle {

template <class>
struct TMiembro;
template <class C, class T>
struct TMiembro<T C::*> {
  using Clase = C;
  using Tipo = T;
};

template <class T>
struct EsUnique : std::false_type {};
template <class T>
struct EsUnique<std::unique_ptr<T>> : std::true_type {
  using Elemento = T;
};

template <class T, class = void>
struct EsArreglo : std::false_type {};
template <class T>
struct EsArreglo<T, std::void_t<decltype(T::NombreArregloSoap)>> : std::true_type {};

template <auto M>
void* Campo(void* O) {
  return &(static_cast<typename TMiembro<decltype(M)>::Clase*>(O)->*M);
}

template <class T>
const TClaseSoap* ClaseDe() {
  return &T::Descripcion();
}

}  // namespace soap_detalle

// The property of member M named Nombre; its kind follows the member's type
// (std::string is Texto unless Caracter is asked for).
template <auto M>
TPropiedadSoap Prop(const char* Nombre, bool Salida = false, bool Caracter = false) {
  using namespace soap_detalle;
  using T = typename TMiembro<decltype(M)>::Tipo;
  TPropiedadSoap p;
  p.Nombre = Nombre;
  p.Salida = Salida;
  p.Campo = &Campo<M>;
  if constexpr (std::is_same_v<T, std::string>) {
    p.Tipo = Caracter ? TTipoSoap::Caracter : TTipoSoap::Texto;
  } else if constexpr (std::is_same_v<T, int32_t>) {
    p.Tipo = TTipoSoap::Entero;
  } else if constexpr (std::is_same_v<T, long double>) {
    p.Tipo = TTipoSoap::Flotante;
  } else if constexpr (EsUnique<T>::value) {
    using E = typename EsUnique<T>::Elemento;
    p.Tipo = TTipoSoap::Referencia;
    p.Clase = &ClaseDe<E>;
    p.Obtener = [](void* c, std::size_t) -> void* { return static_cast<T*>(c)->get(); };
    p.Crear = [](void* c) -> void* {
      *static_cast<T*>(c) = std::make_unique<E>();
      return static_cast<T*>(c)->get();
    };
    p.Vaciar = [](void* c) { static_cast<T*>(c)->reset(); };
  } else if constexpr (EsArreglo<T>::value) {
    using E = typename T::Elemento;
    p.Tipo = TTipoSoap::Arreglo;
    p.Clase = &ClaseDe<E>;
    p.NombreArreglo = T::NombreArregloSoap;
    p.Obtener = [](void* c, std::size_t i) -> void* { return &(*static_cast<T*>(c))[i]; };
    p.Crear = [](void* c) -> void* { return &static_cast<T*>(c)->emplace_back(); };
    p.Vaciar = [](void* c) { static_cast<T*>(c)->clear(); };
    p.Cuenta = [](void* c) -> std::size_t { return static_cast<T*>(c)->size(); };
  } else {
    p.Tipo = TTipoSoap::Objeto;
    p.Clase = &ClaseDe<T>;
  }
  return p;
}

}  // namespace brevik
