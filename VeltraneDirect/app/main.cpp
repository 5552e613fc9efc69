/*
 * Constructs the application and returns run()'s result as the exit status.
 */
#include "VeltraneDirect/app/VeltraneApp.h"

int main(int argc, char** argv)
{
    veltrane::direct::VeltraneApp app(argc, argv);
    return app.run();
}
