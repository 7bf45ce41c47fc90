// The service's identity and installation as a systemd unit, and the
// default home that `corvane --init` writes.
#pragma once

#include <string>

namespace corvane {

// Writes srvComun<N>.service into os::UnitFolder(): N is one more than the
// highest instance already installed (0 for the first), Description
// "Corvane XAR<N>", ExecStart this executable (with --home Home when given),
// Type=notify, KillMode=process, Restart=on-failure, and WantedBy=
// multi-user.target, so that `systemctl enable` starts it at boot.
// Answers the exit status: 1 with "Error ya se encuentra instalado el
// servicio." when a unit already runs this executable.
int InstallService(const std::string& Home);
// Removes the unit that runs this executable; 1 when there is none.
int UninstallService();

// The instance number: Text when given (a whole number 0..999999, else false
// with Error), else the number after "srvComun" of the unit that runs this
// executable, else 0.
bool ResolveInstance(const std::string& Text, int& Number, std::string& Error);

// A port 1..65535 written in decimal.
bool ParsePort(const std::string& Text, int& Port);

struct TInitOptions {
  std::string Home;
  int Port = 2106;
  int ControlPort = 12106;
};
// Writes Home/corvane.xml for the embedded SQLite database Home/corvane.db
// (refused when the file exists) and creates the database. Answers the exit
// status; errors go to standard error.
int InitHome(const TInitOptions& Options);
// The configuration text InitHome writes.
std::string DefaultConfiguration(const TInitOptions& Options, int BuildNumber);

}  // namespace corvane
