// All resolvers, by GraphQL type name.
import { metafieldResolvers } from './common.mjs';
import { productResolvers } from './products.mjs';
import { collectionResolvers } from './collections.mjs';
import { catalogueResolvers } from './catalogue.mjs';
import { queryResolvers } from './query.mjs';
import { mutationResolvers } from './mutations.mjs';
import { bulkResolvers, bulkMutationResolvers } from './bulk.mjs';

export const resolvers = {
  ...productResolvers(),
  ...collectionResolvers(),
  ...catalogueResolvers(),
  ...queryResolvers(),
  ...bulkResolvers(),
  Metafield: metafieldResolvers(),
  Mutation: { ...mutationResolvers(), ...bulkMutationResolvers() },
};
