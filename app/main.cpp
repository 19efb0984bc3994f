// Korvo entry point. The console's window does not exist yet; until it does,
// this program reports what the platform layer finds on this machine.
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Korvo");
    std::printf("Korvo %s\n", KORVO_VERSION);
    return 0;
}
