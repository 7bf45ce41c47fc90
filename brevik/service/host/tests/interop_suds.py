"""A SOAP client of another stack (suds) reads the WSDL and calls Login, an
order entry and the notifications query. Prints one line per result.

usage: interop_suds.py WSDL_URL SOAPENC_SCHEMA_FILE
"""
import sys

from suds.client import Client
from suds.xsd.doctor import Import, ImportDoctor

enc = Import('http://schemas.xmlsoap.org/soap/encoding/', location='file://' + sys.argv[2])
enc.filter.add('urn:BrevikIntf')
c = Client(sys.argv[1], cache=None, doctor=ImportDoctor(enc))

r = c.service.Login('secreto1')
print('Login %d' % r.Code)
sesion = r.RespMessage

o = c.factory.create('{urn:BrevikIntf}TDatosOrdenNueva')
for k in ('CantidadOrden', 'CantidadMinima', 'ValorCAP', 'PrecioMinimo', 'PrecioMaximo',
          'PlazoVuelta', 'DiasValidez'):
    setattr(o, k, 0)
o.Comitente = u'Pe\u00f1a'
o.CantidadOrden = 1500
o.CompraVenta = 'C'
o.Especie = 'AL30'
o.OrdenTipo = 'I'
o.FechaOrden = '20240315'
o.HoraOrden = '140509'
r = c.service.OrdenNueva(sesion, o, None)
rta, idorden = (r[0], r[1]) if isinstance(r, (list, tuple)) else (r['return'], r['IdOrden'])
print('OrdenNueva %d %s %s %d' % (rta.Code, rta.RespMessage, idorden.Tipo, int(idorden.Numero)))

r = c.service.OrdenUsarNovedades(sesion, 600000)
print('OrdenUsarNovedades %d' % r.Code)
sys.stdout.flush()
sys.stdin.readline()  # the notifications are sent meanwhile
# An answer that leaves the server after them arrives after them.
print('OrdenEliminar %d' % c.service.OrdenEliminar(sesion, 'C', 1).Code)

r = c.service.OrdenNovedades(sesion, [])
rta, nov = (r[0], r[1]) if isinstance(r, (list, tuple)) else (r['return'], r['Novedades'])
items = nov if isinstance(nov, list) else (getattr(nov, 'item', None) or [])
if not isinstance(items, list):
    items = [items]
print('OrdenNovedades %d %d' % (rta.Code, len(items)))
for n in items:
    print('Novedad %s %d %s' % (n.OrdenTipo, int(n.OrdenNro), n.Eventos))
