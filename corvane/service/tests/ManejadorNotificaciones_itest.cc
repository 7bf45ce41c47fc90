// Notification managers over a real application server on loopback, with
// raw clients reading the datagrams as they arrive.
#include "corvane/service/ManejadorNotificaciones.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvane/framework/XARAppServer.h"
#include "corvane/framework/tests/LoopbackClient.h"

namespace corvane {
namespace {

using xar::test::LoopbackClient;

const char kCambio[] = "CAMBIO_TABLA_SERVICIO";

class NotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Addr = "127.0.0.1";
    server.Port = "0";
    server.OnClientConnected = [this](xar::TAppServer&, const xar::TClientWSocketPtr& c) {
      std::lock_guard<std::mutex> g(m);
      sockets.push_back(c);
      cv.notify_all();
    };
    server.OnClientClosed = [this](xar::TAppServer&, const xar::TClientWSocketPtr&) {
      std::lock_guard<std::mutex> g(m);
      ++closed;
      cv.notify_all();
    };
    server.Start();
    manager.OnLog = [this](const std::string& text, int kind, int channels) {
      std::lock_guard<std::mutex> g(m);
      log.push_back(text + "|" + std::to_string(kind) + "|" + std::to_string(channels));
    };
  }
  void TearDown() override { server.Stop(); }

  struct Peer {
    std::unique_ptr<LoopbackClient> raw;
    xar::TClientWSocketPtr socket;
    std::string handle;  // decimal text
  };
  Peer Connect() {
    Peer p;
    size_t n;
    {
      // Counted before connecting: the server may see the client first.
      std::lock_guard<std::mutex> g(m);
      n = sockets.size() + 1;
    }
    p.raw = std::make_unique<LoopbackClient>(server.LocalPort());
    EXPECT_TRUE(p.raw->Connected());
    std::unique_lock<std::mutex> g(m);
    EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return sockets.size() >= n; }));
    p.socket = sockets.back();
    p.handle = std::to_string(SocketHandle(*p.socket));
    return p;
  }
  bool AwaitClosed(int n) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(10), [&] { return closed >= n; });
  }
  std::string Subscribe(const Peer& p, const std::string& text, bool expected = true) {
    std::string reply;
    EXPECT_EQ(manager.HandleSubscription(p.socket, text, reply), expected) << text;
    return reply;
  }
  static std::string Datagram(const std::string& payload) {
    return std::string("^") + kCambio + " \x7F" + payload + "\r\n";
  }
  // The next line each peer reads, after a marker every subscriber receives:
  // a peer that got nothing before the marker reads the marker first.
  std::string NextLineBeforeMarker(Peer& p) {
    std::string line = p.raw->ReadLine();
    if (line == Datagram("marca")) return "";
    EXPECT_EQ(p.raw->ReadLine(), Datagram("marca"));
    return line;
  }

  xar::TXARAppServer server;
  TManejadorNotificaciones manager{nullptr, kCambio, &server};
  std::mutex m;
  std::condition_variable cv;
  std::vector<xar::TClientWSocketPtr> sockets;
  int closed = 0;
  std::vector<std::string> log;
};

TEST_F(NotificationsTest, SubscribersReceiveTheKeysTheyAskedForAndNeverTheirOwn) {
  Peer a = Connect(), b = Connect(), c = Connect();
  EXPECT_EQ(Subscribe(a, "CONECTAR=si;RECIBIR=cdOrdenes,cdOfertas"),
            "Se registro el cliente " + a.handle + " en las notificaciones de CAMBIO_TABLA_SERVICIO");
  EXPECT_EQ(Subscribe(b, "CONECTAR=si;RECIBIR=cdOrdenes"),
            "Se registro el cliente " + b.handle + " en las notificaciones de CAMBIO_TABLA_SERVICIO");
  EXPECT_EQ(Subscribe(c, "CONECTAR=S;RECIBIR=cdOfertas"),
            "Se registro el cliente " + c.handle + " en las notificaciones de CAMBIO_TABLA_SERVICIO");
  EXPECT_EQ(manager.FiltersOf(*a.socket), (std::vector<std::string>{"cdOfertas", "cdOrdenes"}));

  // B tells the others that cdOrdenes changed: A alone is told.
  PublishTableChange(manager, "cdOrdenes;hola", b.socket.get());
  manager.Publish("nadie", "cdNews", nullptr);
  manager.PublishToAll("marca");
  EXPECT_EQ(NextLineBeforeMarker(a), Datagram("hola"));
  EXPECT_EQ(NextLineBeforeMarker(b), "");
  EXPECT_EQ(NextLineBeforeMarker(c), "");

  PublishTableChange(manager, "cdOfertas;ofertas;con;partes", nullptr);
  manager.PublishToAll("marca");
  EXPECT_EQ(NextLineBeforeMarker(a), Datagram("ofertas;con;partes"));
  EXPECT_EQ(NextLineBeforeMarker(b), "");
  EXPECT_EQ(NextLineBeforeMarker(c), Datagram("ofertas;con;partes"));
  EXPECT_TRUE(log.empty());
}

TEST_F(NotificationsTest, AStarAloneMatchesEveryKeyAStarWithOthersOnlyThoseListed) {
  Peer all = Connect(), listed = Connect();
  Subscribe(all, "CONECTAR=si;RECIBIR=*");
  Subscribe(listed, "CONECTAR=si;RECIBIR=*,cdOfertas");
  manager.Publish("n1", "cdNews", nullptr);
  manager.Publish("o1", "cdOfertas", nullptr);
  manager.PublishToAll("marca");
  EXPECT_EQ(all.raw->ReadLine(), Datagram("n1"));
  EXPECT_EQ(all.raw->ReadLine(), Datagram("o1"));
  EXPECT_EQ(all.raw->ReadLine(), Datagram("marca"));
  EXPECT_EQ(NextLineBeforeMarker(listed), Datagram("o1"));
}

TEST_F(NotificationsTest, RepeatedSubscriptionsAddKeysAndUnsubscribingEndsDelivery) {
  Peer a = Connect();
  Subscribe(a, "CONECTAR=si;RECIBIR=cdOrdenes");
  EXPECT_EQ(Subscribe(a, "CONECTAR=si;RECIBIR=cdOrdenes,cdNews"),
            "El cliente " + a.handle + " ya estaba registrado en las notificaciones de CAMBIO_TABLA_SERVICIO");
  EXPECT_EQ(manager.FiltersOf(*a.socket), (std::vector<std::string>{"cdNews", "cdOrdenes"}));
  manager.Publish("n", "cdNews", nullptr);
  EXPECT_EQ(a.raw->ReadLine(), Datagram("n"));

  EXPECT_EQ(Subscribe(a, "N"),
            "Desuscripcion del cliente " + a.handle + " en las notificaciones de CAMBIO_TABLA_SERVICIO exitosa");
  EXPECT_FALSE(manager.Subscribed(*a.socket));
  EXPECT_EQ(Subscribe(a, "CONECTAR=no;RECIBIR=cdNews"),
            "El cliente " + a.handle + " no estaba registrado en las notificaciones de CAMBIO_TABLA_SERVICIO");
  EXPECT_EQ(Subscribe(a, ""),
            "El cliente " + a.handle + " no estaba registrado en las notificaciones de CAMBIO_TABLA_SERVICIO");

  // Subscribed again later, it starts with no old keys.
  Subscribe(a, "CONECTAR=si;RECIBIR=cdOfertas");
  manager.Publish("viejo", "cdNews", nullptr);
  manager.PublishToAll("marca");
  EXPECT_EQ(NextLineBeforeMarker(a), "");
}

TEST_F(NotificationsTest, AClientWhoseSocketFailedIsDroppedAndTheOthersStillReceive) {
  std::vector<Peer> peers;
  for (int i = 0; i < 3; ++i) {
    peers.push_back(Connect());
    Subscribe(peers.back(), "CONECTAR=si;RECIBIR=cdOrdenes");
  }
  // The one served first (handles in text order) loses its connection.
  size_t first = 0;
  for (size_t i = 1; i < peers.size(); ++i)
    if (peers[i].handle < peers[first].handle) first = i;
  peers[first].raw->Close();
  ASSERT_TRUE(AwaitClosed(1));

  manager.Publish("cambio", "cdOrdenes", nullptr);
  for (size_t i = 0; i < peers.size(); ++i)
    if (i != first) {
      EXPECT_EQ(peers[i].raw->ReadLine(), Datagram("cambio"));
    }
  EXPECT_FALSE(manager.Subscribed(*peers[first].socket));
  EXPECT_EQ(manager.SubscriberCount(), 2);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0],
            "Error al enviar notificacion CAMBIO_TABLA_SERVICIO a los clientes: SendDatagramToClient: connection "
            "closed|1|13");

  manager.Publish("otro", "cdOrdenes", nullptr);
  for (size_t i = 0; i < peers.size(); ++i)
    if (i != first) {
      EXPECT_EQ(peers[i].raw->ReadLine(), Datagram("otro"));
    }
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(NotificationsTest, PublishesFromOneThreadWhileAnotherSubscribes) {
  Peer steady = Connect(), coming = Connect();
  Subscribe(steady, "CONECTAR=si;RECIBIR=*");
  constexpr int kPublishes = 200;
  std::thread subscriber([&] {
    std::string reply;
    for (int i = 0; i < kPublishes; ++i)
      manager.HandleSubscription(coming.socket, i % 2 ? "N" : "CONECTAR=si;RECIBIR=cdNews", reply);
  });
  for (int i = 0; i < kPublishes; ++i) manager.Publish(std::to_string(i), "cdOrdenes", nullptr);
  subscriber.join();
  for (int i = 0; i < kPublishes; ++i) ASSERT_EQ(steady.raw->ReadLine(), Datagram(std::to_string(i)));
  EXPECT_FALSE(manager.Subscribed(*coming.socket));
  EXPECT_EQ(manager.SubscriberCount(), 1);
}

TEST(NotificationFilter, EmptyKeyStarAloneAndListedKeys) {
  struct Case {
    std::vector<std::string> filters;
    std::string key;
    bool matches;
  } cases[] = {
      {{}, "", true},
      {{}, "cdOrdenes", false},
      {{"cdOrdenes"}, "cdOrdenes", true},
      {{"cdOrdenes"}, "cdOfertas", false},
      {{"*"}, "cdNews", true},
      {{"*", "cdOfertas"}, "cdNews", false},
      {{"*", "cdOfertas"}, "cdOfertas", true},
  };
  for (const auto& c : cases) {
    TClienteNotificacion sub(nullptr);
    for (const auto& f : c.filters) sub.Filters().Add(f);
    EXPECT_EQ(sub.Matches(c.key), c.matches) << c.key;
  }
}

TEST(NotificationManager, WithoutAServerNothingIsSentAndSubscriptionsStillWork) {
  TManejadorNotificaciones manager(nullptr, "ERROR_IRRECUPERABLE_SERVICIO", nullptr);
  auto socket = std::make_shared<xar::TClientWSocket>(nullptr, "127.0.0.1", "1");
  std::string reply;
  EXPECT_TRUE(manager.HandleSubscription(socket, "CONECTAR=si", reply));
  EXPECT_EQ(reply, "Se registro el cliente 0 en las notificaciones de ERROR_IRRECUPERABLE_SERVICIO");
  manager.PublishToAll("x");
  EXPECT_TRUE(manager.Subscribed(*socket));
}

}  // namespace
}  // namespace corvane
