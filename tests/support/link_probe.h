// A worker that opens a database link and lets a test look at it.
#pragma once

#include "workers/worker_base.h"

namespace pw::test {

struct LinkProbe : workers::TyxExternalModule {
  using TyxExternalModule::DB;
  using TyxExternalModule::ExecQ;
  using TyxExternalModule::FEngine;
  using TyxExternalModule::LocalQ;
  using TyxExternalModule::OpenDatabaseLink;
  using TyxExternalModule::Sess;
};

}  // namespace pw::test
