#include "core/account/BaseViewModel.h"

BaseViewModel::BaseViewModel() : m_client(&WINetworkClient::sharedWINetworkClient()) {}

BaseViewModel& BaseViewModel::sharedBaseViewModel()
{
    // The base class is concrete only through this instance.
    struct Base final : BaseViewModel {};
    static Base* const instance = new Base();
    return *instance;
}
