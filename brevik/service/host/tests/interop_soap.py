"""A SOAP client of another stack (suds or zeep) reads the WSDL and calls
Login, an order entry and the notifications query. Prints one line per
result, the same lines whatever the stack.

The WSDL names the SOAP-ENC Array type without importing its schema: each
stack is given the local copy of that schema instead of the network.

usage: interop_soap.py suds|zeep WSDL_URL SOAPENC_SCHEMA_FILE
"""
import sys

PILA, WSDL, ESQUEMA = sys.argv[1:4]
SOAPENC = 'http://schemas.xmlsoap.org/soap/encoding/'
NUMEROS = ('CantidadOrden', 'CantidadMinima', 'ValorCAP', 'PrecioMinimo', 'PrecioMaximo', 'PlazoVuelta',
           'DiasValidez')


class Suds:
    def __init__(self):
        from suds.client import Client
        from suds.xsd.doctor import Import, ImportDoctor
        enc = Import(SOAPENC, location='file://' + ESQUEMA)
        enc.filter.add('urn:BrevikIntf')
        self.c = Client(WSDL, cache=None, doctor=ImportDoctor(enc))
        self.service = self.c.service

    def orden_nueva(self, sesion, datos):
        o = self.c.factory.create('{urn:BrevikIntf}TDatosOrdenNueva')
        for k in NUMEROS:
            setattr(o, k, 0)
        for k, v in datos.items():
            setattr(o, k, v)
        r = self.service.OrdenNueva(sesion, o, None)
        return (r[0], r[1]) if isinstance(r, (list, tuple)) else (r['return'], r['IdOrden'])

    def novedades(self, sesion):
        r = self.service.OrdenNovedades(sesion, [])
        rta, nov = (r[0], r[1]) if isinstance(r, (list, tuple)) else (r['return'], r['Novedades'])
        items = nov if isinstance(nov, list) else (getattr(nov, 'item', None) or [])
        return rta, items if isinstance(items, list) else [items]


class Zeep:
    def __init__(self):
        from zeep import Client
        from zeep.transports import Transport

        class SoapEncLocal(Transport):
            def load(self, url):
                if url.rstrip('/') == SOAPENC.rstrip('/'):
                    with open(ESQUEMA, 'rb') as f:
                        return f.read()
                return super().load(url)

        self.c = Client(WSDL, transport=SoapEncLocal(cache=None))
        self.service = self.c.service

    def orden_nueva(self, sesion, datos):
        t = self.c.get_type('{urn:BrevikIntf}TDatosOrdenNueva')
        # zeep sends every property: numbers 0 and texts empty unless given.
        campos = {n: ('' if e.type.name == 'string' else 0) for n, e in t.elements}
        campos.update(datos)
        r = self.service.OrdenNueva(sesion, t(**campos), self.c.get_type('{urn:BrevikIntf}TIdOrden')(Tipo='', Numero=0))
        return r['return'], r['IdOrden']

    def novedades(self, sesion):
        r = self.service.OrdenNovedades(sesion, [])
        return r['return'], list(r['Novedades'] or [])


c = {'suds': Suds, 'zeep': Zeep}[PILA]()

r = c.service.Login('secreto1')
print('Login %d' % r.Code)
sesion = r.RespMessage

rta, idorden = c.orden_nueva(sesion, dict(Comitente=u'Pe\u00f1a', CantidadOrden=1500, CompraVenta='C',
                                          Especie='AL30', OrdenTipo='I', FechaOrden='20240315',
                                          HoraOrden='140509'))
print('OrdenNueva %d %s %s %d' % (rta.Code, rta.RespMessage, idorden.Tipo, int(idorden.Numero)))

r = c.service.OrdenUsarNovedades(sesion, 600000)
print('OrdenUsarNovedades %d' % r.Code)
sys.stdout.flush()
sys.stdin.readline()  # the notifications are sent meanwhile
# An answer that leaves the server after them arrives after them.
print('OrdenEliminar %d' % c.service.OrdenEliminar(sesion, 'C', 1).Code)

rta, items = c.novedades(sesion)
print('OrdenNovedades %d %d' % (rta.Code, len(items)))
for n in items:
    print('Novedad %s %d %s' % (n.OrdenTipo, int(n.OrdenNro), n.Eventos))
