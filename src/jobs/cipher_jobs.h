// The two cipher jobs that menu keys 1 and 2 start.
#pragma once

namespace sorvane {

void runEncryptionJob();
void runDecryptionJob();

}  // namespace sorvane
