// The documents the program sends, as its wire literals give them.
const indent = (lines) => lines.join('\n');

export const DOCS = {
  verify: 'query { shop { name myshopifyDomain plan { publicDisplayName } currencyCode description primaryDomain { host } } productsCount(limit: null) { count } activeProductsCount: productsCount(query: "status:active", limit: null) { count } productVariantsCount(limit: null) { count } }',
  accessScopes: indent(['query {', '    currentAppInstallation {', '        accessScopes {', '            handle', '        }', '    }', '}']),
  bulkList: indent(['query {', '    bulkOperations(first: 10) {', '        edges {', '            node {',
    ...['id', 'type', 'status', 'errorCode', 'createdAt', 'completedAt', 'objectCount', 'url', 'query'].map((f) => `                ${f}`),
    '            }', '        }', '    }', '}']),
  bulkCancel: indent(['mutation BulkOpCancel($id: ID!) {', '    bulkOperationCancel(id: $id) {', '        bulkOperation {',
    ...['id', 'type', 'status', 'errorCode', 'createdAt', 'completedAt', 'objectCount', 'url', 'query'].map((f) => `            ${f}`),
    '        }', '        userErrors {', '            field', '            message', '        }', '    }', '}']),
  bulkOpQuery: indent(['query BulkOpQuery($id: ID!) {', '    node(id: $id) {', '        ... on BulkOperation { id query }', '    }', '}']),
  bulkRun: 'mutation BulkRun($q: String!) { bulkOperationRunQuery(query: $q) { bulkOperation { id status errorCode createdAt completedAt objectCount type url } userErrors { field message } } }',
  bulkRunMutation: 'mutation BulkRunMutation($mutation: String!, $path: String!) { bulkOperationRunMutation(mutation: $mutation, stagedUploadPath: $path) { bulkOperation { id status errorCode createdAt completedAt objectCount type url } userErrors { field message } } }',
  stagedUpload: 'mutation StagedUpload($input: [StagedUploadInput!]!) { stagedUploadsCreate(input: $input) { stagedTargets { url resourceUrl parameters { name value } } userErrors { field message } } }',
  metafieldDefs: 'query MetafieldDefs($owner: MetafieldOwnerType!) { metafieldDefinitions(first: 100, ownerType: $owner) { edges { node { id namespace key name description type { name } } } } }',
  markets: 'query { markets(first: 250) { edges { node { id name } } } }',
  probeImages: 'query ProbeImages($q: String, $cursor: String) { products(first: 250, query: $q, after: $cursor) { edges { node { id mediaCount { count } } } pageInfo { hasNextPage endCursor } } }',
  searchHead: 'query SearchProducts($q: String, $first: Int!) { products(first: $first, query: $q) { edges { node { id title handle vendor productType status totalInventory description tags publishedAt createdAt updatedAt totalVariants category { fullName } featuredImage { url altText } priceRangeV2 { minVariantPrice { amount currencyCode } } ',
  searchTail: ' metafields(first: 50) { edges { node { namespace key value type } } } } } pageInfo { hasNextPage } } }',
  productsByHandle: 'query ProductsByHandle($h0: ProductIdentifierInput!, $h1: ProductIdentifierInput!) { h0: productByIdentifier(identifier: $h0) { id handle } h1: productByIdentifier(identifier: $h1) { id handle } }',
  variantProducts: 'query VariantProducts($ids: [ID!]!) { nodes(ids: $ids) { ... on ProductVariant { id product { id } } } }',
  listMetaobjectDefinitions: '\nquery ListMetaobjectDefinitions {\n    metaobjectDefinitions(first: 100) {\n        nodes {\n            id\n            type\n            name\n            metaobjectsCount\n        }\n    }\n}\n',
  discover: '\nquery DiscoverReferencedMetaobjectDefinitions {\n    product: metafieldDefinitions(first: 250, ownerType: PRODUCT) {\n        nodes {\n            type { name }\n            validations { name value }\n        }\n    }\n    variant: metafieldDefinitions(first: 250, ownerType: PRODUCTVARIANT) {\n        nodes {\n            type { name }\n            validations { name value }\n        }\n    }\n    collection: metafieldDefinitions(first: 250, ownerType: COLLECTION) {\n        nodes {\n            type { name }\n            validations { name value }\n        }\n    }\n}\n',
  fetchMetaobjects: '\nquery FetchMetaobjects($type: String!, $cursor: String) {\n    metaobjects(type: $type, first: 250, after: $cursor) {\n        pageInfo {\n            hasNextPage\n            endCursor\n        }\n        nodes {\n            id\n            handle\n            displayName\n            type\n        }\n    }\n}\n',
  catSearch: 'query CatSearch($q: String!, $cursor: String) { taxonomy { categories(search: $q, first: 250, after: $cursor) { nodes { id fullName } pageInfo { hasNextPage endCursor } } } }',
  shopLocales: 'query {\n    shopLocales {\n        locale\n        name\n        primary\n        published\n    }\n}',
  resources: indent(['query Resources($type: TranslatableResourceType!, $first: Int!, $after: String, $locale: String!) {', '    translatableResources(resourceType: $type, first: $first, after: $after) {',
    '        edges {', '            node {', '                resourceId', '                translatableContent {', '                    key', '                    value', '                    digest', '                    locale', '                    type', '                }',
    '                translations(locale: $locale) {', '                    key', '                    value', '                    locale', '                    outdated', '                    updatedAt', '                }', '            }', '        }',
    '        pageInfo {', '            endCursor', '            hasNextPage', '        }', '    }', '}']),
  marketTranslations: indent(['query MarketTranslations($type: TranslatableResourceType!, $first: Int!, $after: String, $locale: String!, $marketId: ID!) {',
    '    translatableResources(resourceType: $type, first: $first, after: $after) {', '        edges {', '            node {', '                resourceId',
    '                translations(locale: $locale, marketId: $marketId) {', '                    key', '                    value', '                    locale', '                    outdated', '                }',
    '            }', '        }', '        pageInfo {', '            endCursor', '            hasNextPage', '        }', '    }', '}']),
  register: indent(['mutation Register($resourceId: ID!, $translations: [TranslationInput!]!) {', '    translationsRegister(resourceId: $resourceId, translations: $translations) {',
    '        userErrors {', '            field', '            message', '        }', '        translations {', '            key', '            value', '            locale', '            outdated', '            updatedAt', '        }', '    }', '}']),
  remove: indent(['mutation Remove($resourceId: ID!, $translationKeys: [String!]!, $locales: [String!]!) {', '    translationsRemove(resourceId: $resourceId, translationKeys: $translationKeys, locales: $locales) {',
    '        userErrors {', '            field', '            message', '        }', '        translations {', '            key', '            value', '            locale', '            outdated', '            updatedAt', '        }', '    }', '}']),
  resolveLabels: 'query Resolve($id0: ID!, $id1: ID!) {\n  m0: metaobject(id: $id0) { displayName handle }\n  m1: metaobject(id: $id1) { displayName handle }\n}',
  productSet: 'mutation BulkProductSet($input: ProductSetInput!, $identifier: ProductSetIdentifiers) { productSet(input: $input, identifier: $identifier, synchronous: true) { product { id } userErrors { field message } } }',
  productDelete: 'mutation BulkProductDelete($input: ProductDeleteInput!) { productDelete(input: $input) { deletedProductId userErrors { field message } } }',
  variantsDelete: 'mutation BulkVariantsDelete($productId: ID!, $variantsIds: [ID!]!) { productVariantsBulkDelete(productId: $productId, variantsIds: $variantsIds) { product { id } userErrors { field message } } }',
  metafieldsSet: 'mutation BulkMetafieldsSet($metafields: [MetafieldsSetInput!]!) { metafieldsSet(metafields: $metafields) { metafields { id namespace key } userErrors { field message } } }',
  collectionCreate: 'mutation BulkCollectionCreate($input: CollectionInput!) { collectionCreate(input: $input) { collection { id } userErrors { field message } } }',
  collectionUpdate: 'mutation BulkCollectionUpdate($input: CollectionInput!) { collectionUpdate(input: $input) { collection { id } userErrors { field message } } }',
  collectionDelete: 'mutation BulkCollectionDelete($input: CollectionDeleteInput!) { collectionDelete(input: $input) { deletedCollectionId userErrors { field message } } }',
  translationsRegisterBulk: 'mutation BulkTranslationsRegister($resourceId: ID!, $translations: [TranslationInput!]!) { translationsRegister(resourceId: $resourceId, translations: $translations) { userErrors { field message } translations { key locale } } }',
};

export const searchQuery = (variants, variantMetafields) => DOCS.searchHead
  + (!variants ? 'variants(first: 1) { edges { node { compareAtPrice } } }'
    : `variants(first: 50) { edges { node { id title sku barcode price compareAtPrice inventoryQuantity position taxable selectedOptions { name value } ${variantMetafields ? 'metafields(first: 25) { edges { node { namespace key value type } } }' : ''} } } }`)
  + DOCS.searchTail;

// The products bulk query as the export page builds it (variants, images).
export const productsBulkQuery = (filter) => [
  '{',
  `  products${filter ? `(query: "${filter}")` : ''} {`,
  '    edges {',
  '      node {',
  '        id', '        hasOnlyDefaultVariant', '        handle', '        title',
  '        description: descriptionHtml',
  '        mf_custom_material: metafield(namespace: "custom", key: "material") { value type }',
  '        media(query: "media_type:IMAGE", sortKey: POSITION, first: 2) { edges { node { __typename ... on MediaImage { image { url altText } } } } }',
  '        variants {', '          edges {', '            node {', '              id',
  '            selectedOptions { name value }', '            sku', '            price',
  '            inventoryItem { measurement { weight { value unit } } }',
  '            }', '          }', '        }',
  '      }', '    }', '  }', '}',
].join('\n');
